#include "commands/json.h"

#include <algorithm>
#include <cstring>
#include <utility>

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

std::string nested_too_deep(std::size_t depth_limit) {
  return "nested deeper than " + std::to_string(depth_limit) + " levels";
}

// One pass over the bytes, no recursion: the first NUL byte, or the first bracket that opens a
// level of nesting deeper than `depth_limit`, outside strings. Only run for a text that is refused, to
// say where.
std::optional<std::string> first_refusal(std::string_view text, std::size_t depth_limit) {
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
          return parse_error_at(text, i, nested_too_deep(depth_limit));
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

// The parser's own builder of the value, stopped at the first bracket deeper than `limit` levels:
// the depth is counted while parsing, so nothing deeper is built and no second pass is needed.
template <class Builder>
class DepthBound : public Builder {
 public:
  template <class... Args>
  explicit DepthBound(std::size_t limit, Args&&... args) : Builder(std::forward<Args>(args)...), limit_(limit) {}
  bool start_object(std::size_t length) { return deeper() && Builder::start_object(length); }
  bool start_array(std::size_t length) { return deeper() && Builder::start_array(length); }
  bool end_object() {
    --depth_;
    return Builder::end_object();
  }
  bool end_array() {
    --depth_;
    return Builder::end_array();
  }
  bool too_deep() const { return too_deep_; }
  std::size_t limit() const { return limit_; }

 private:
  bool deeper() {
    if (++depth_ <= limit_) return true;
    too_deep_ = true;
    return false;
  }
  std::size_t limit_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

template <class Builder>
std::expected<Json, std::string> parse_bounded(std::string_view text, DepthBound<Builder>& builder, Json& value) {
  // Strict: the whole text is one value; a syntax error throws with the parser's message. The
  // parse only stops without one at the bracket that is too deep.
  Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
  if (builder.too_deep()) {
    return std::unexpected(first_refusal(text, builder.limit()).value_or(parse_error_at(text, 0, nested_too_deep(builder.limit()))));
  }
  return std::move(value);
}

}  // namespace

std::expected<Json, std::string> read_json(std::string_view text, std::size_t depth_limit,
                                           const Json::parser_callback_t& callback) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(parse_error_at(text, 0, "byte-order mark before the value"));
  // The parser would take a NUL byte for the end of the text.
  if (std::memchr(text.data(), '\0', text.size())) return std::unexpected(*first_refusal(text, depth_limit));
  try {
    Json value;
    if (callback) {
      DepthBound<nlohmann::detail::json_sax_dom_callback_parser<Json>> builder(depth_limit, value, callback, true);
      auto read = parse_bounded(text, builder, value);
      // A top-level value that the callback left out reads as null, as with the parser's own entry.
      if (read && read->is_discarded()) *read = nullptr;
      return read;
    }
    DepthBound<nlohmann::detail::json_sax_dom_parser<Json>> builder(depth_limit, value, true);
    return parse_bounded(text, builder, value);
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
