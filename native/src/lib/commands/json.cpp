#include "commands/json.h"

#include <algorithm>

namespace zandrel {
namespace {

// The parser's own message form, so that every refusal of a text reads alike.
std::string parse_error_at(std::string_view text, std::size_t index, std::string_view what) {
  std::string_view before = text.substr(0, index);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  return "[json.exception.parse_error.101] parse error at line " + std::to_string(line) + ", column " +
         std::to_string(index - line_start + 1) + ": syntax error while parsing value - " + std::string(what);
}

// One pass over the bytes, no recursion: the first NUL byte, or the first bracket that opens a
// level of nesting deeper than `depth_limit`, outside strings.
std::optional<std::string> scan(std::string_view text, std::size_t depth_limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') return parse_error_at(text, i, "invalid character U+0000");
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > depth_limit)
          return parse_error_at(text, i, "nested deeper than " + std::to_string(depth_limit) + " levels");
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Json, std::string> read_json(std::string_view text, std::size_t depth_limit,
                                           const Json::parser_callback_t& callback) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(parse_error_at(text, 0, "byte-order mark before the value"));
  if (auto refused = scan(text, depth_limit)) return std::unexpected(std::move(*refused));
  try {
    return Json::parse(text.begin(), text.end(), callback, true, false);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace zandrel
