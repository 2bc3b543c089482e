#pragma once
// JSON values and the two writing orders of the program: `Json` keeps object keys sorted byte by
// byte (values assembled on the fly and values that only pass through), `OrderedJson` keeps the
// declared order (records of a fixed shape).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zandrel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 inside strings is written as U+FFFD instead of failing.
std::string json_text(const Json& value);
std::string json_text(const OrderedJson& value);

// The deepest nesting of arrays and objects read in JSON from outside the process; a value nested
// deeper is refused. Copying, writing and comparing values are recursive; the bound keeps them
// far from the stack's end.
inline constexpr std::size_t kJsonDepthLimit = 127;

// Reads one JSON value that comes from outside the process (the service, the page, the files the
// program keeps). White space may surround the value, nothing else may: no byte-order mark, no NUL
// byte (the parser would take it for the end of the text). Arrays and objects nested deeper than
// `depth_limit` levels are refused by the parse itself, which stops at the first bracket too deep
// and builds nothing below it. The error is the reader's message with its position.
std::expected<Json, std::string> read_json(std::string_view text, std::size_t depth_limit = kJsonDepthLimit,
                                           const Json::parser_callback_t& callback = nullptr);

// The invoke bridge's message wraps a command's arguments in one object ({"cmd": ..., "args": ...}),
// so it is read with one level more: the arguments get the same depth as every other value.
inline constexpr std::size_t kInvokeMessageDepthLimit = kJsonDepthLimit + 1;

// What a command body answers: its result as JSON text, or one message.
struct JsonText {
  std::string text;
};
using CommandOutcome = std::expected<JsonText, std::string>;

inline CommandOutcome ok(const Json& value) { return JsonText{json_text(value)}; }
inline CommandOutcome ok(const OrderedJson& value) { return JsonText{json_text(value)}; }
inline CommandOutcome ok_null() { return JsonText{"null"}; }
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace zandrel
