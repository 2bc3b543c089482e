#pragma once
// JSON values and the two writing orders of the program: `Json` keeps object keys sorted byte by
// byte (values assembled on the fly and values that only pass through), `OrderedJson` keeps the
// declared order (records of a fixed shape).
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace zandrel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 inside strings is written as U+FFFD instead of failing.
std::string json_text(const Json& value);
std::string json_text(const OrderedJson& value);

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
