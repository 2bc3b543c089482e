/*
 * Reads JSON text with one cursor `i_` over the input `s_`, a byte at a time, with no tree built
 * in between. `ws` and `value_start` look at the next significant byte without consuming it, and
 * the scalar parsers consume one token. `seq_next` and `map_next_key`, driven by a caller-held
 * `first` flag, walk a container until `end_seq` or `end_map` takes its closing bracket.
 * `ignore_value` walks the same grammar with checks off to skip values, and the `read_*` methods
 * are the typed entry points. Failures are thrown as `JsonReadError`, and one without a place gets
 * the cursor's line and column from `fix`.
 */
#include "tasks/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/utf8.h"

namespace zandrel::tasks {
namespace {

// Gives the shortest text that reads back as the same double, drops an exponent's plus sign and
// adds ".0" to a whole value: 3.0 gives "3.0" and 1e300 gives "1e300", while "inf" and "nan" stay
// as they are.
std::string float_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  if (auto e = text.find("e+"); e != std::string::npos) text.erase(e + 1, 1);
  if (text.find_first_of(".ein") == std::string::npos) text += ".0";
  return text;
}

std::string debug_quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 16) out += kHex[c >> 4];
          out += kHex[c & 15];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Encodes one code point as one to four bytes, for example 0xe9 as 0xc3 0xa9. `parse_str` never
// passes a surrogate half, because a pair is combined first and a lone one is refused.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace

std::string JsonReader::describe(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Signed: return "integer `" + std::to_string(n.i) + "`";
    default: return "floating point `" + float_text(n.f) + "`";
  }
}

std::string JsonReader::position(std::size_t index) const {
  std::string_view before = s_.substr(0, index);
  std::size_t start_of_line = 0;
  if (auto nl = before.rfind('\n'); nl != std::string_view::npos) start_of_line = nl + 1;
  std::size_t line = 1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + start_of_line, '\n'));
  return " at line " + std::to_string(line) + " column " + std::to_string(index - start_of_line);
}

// The place comes from the caller's index, so `fix` later leaves this error alone.
void JsonReader::fail_at(const std::string& message, std::size_t index) const {
  throw JsonReadError{message + position(index), true};
}

// Adds the cursor's current place only to an error that has none, so calling it again adds
// nothing.
void JsonReader::fix(JsonReadError& e) const {
  if (!e.positioned) {
    e.text += position(i_);
    e.positioned = true;
  }
}

// Skips the four JSON whitespace bytes and returns the next byte without consuming it, or nothing
// at the end of input.
std::optional<unsigned char> JsonReader::ws() {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++i_;
  }
  return std::nullopt;
}

// Here the end of input is an error, not nothing.
unsigned char JsonReader::value_start() {
  auto p = ws();
  if (!p) peek_error("EOF while parsing a value");
  return *p;
}

void JsonReader::finish() {
  if (ws()) peek_error("trailing characters");
}

// The first letter was already consumed by the caller. Each byte is consumed before it is
// compared, so a mismatch leaves the cursor just past the wrong byte.
void JsonReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= s_.size()) error("EOF while parsing a value");
    if (s_[i_++] != expected) error("expected ident");
  }
}

std::uint32_t JsonReader::hex4() {
  // With fewer than four bytes left, the cursor moves to the end first so that the error names the
  // end of input.
  if (i_ + 4 > s_.size()) {
    i_ = s_.size();
    error("EOF while parsing a string");
  }
  std::uint32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    char c = s_[i_++];
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) error("invalid escape");
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// After the opening quote. A skipped string (`check` false) is only scanned: its bytes and its
// \u escapes need not form valid text, as long as every escape is well formed.
std::string JsonReader::parse_str(bool check) {
  std::string out;
  for (;;) {
    // Plain bytes are copied a run at a time. The scan stops at a quote, a backslash or a raw
    // control byte, and a raw control byte is refused below.
    std::size_t run = i_;
    while (i_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    out.append(s_.data() + run, i_ - run);
    if (i_ >= s_.size()) error("EOF while parsing a string");
    char c = s_[i_++];
    if (c == '"') break;
    if (c != '\\') error("control character (\\u0000-\\u001F) found while parsing a string");
    if (i_ >= s_.size()) error("EOF while parsing a string");
    char e = s_[i_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = hex4();
        if (!check) break;
        if (cp >= 0xdc00 && cp <= 0xdfff) error("lone leading surrogate in hex escape");
        if (cp >= 0xd800 && cp <= 0xdbff) {
          if (i_ + 2 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') error("lone leading surrogate in hex escape");
          i_ += 2;
          std::uint32_t low = hex4();
          if (low < 0xdc00 || low > 0xdfff) error("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        append_utf8(out, cp);
        break;
      }
      default: error("invalid escape");
    }
  }
  // Raw bytes went in unchecked, so the whole result is checked as UTF-8 once here.
  if (check && !is_valid_utf8(out)) error("invalid unicode code point");
  return out;
}

// After an optional '-' was consumed. A skipped number (`check` false) is only scanned, so that
// one beyond the range of a double does not fail.
JsonReader::Number JsonReader::parse_number(bool positive, bool check) {
  std::size_t start = i_;
  if (i_ >= s_.size()) error("EOF while parsing a value");
  char first = s_[i_++];
  // A leading zero may not be followed by another digit, so "01" fails.
  if (first == '0') {
    if (digit_at(i_)) peek_error("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (digit_at(i_)) ++i_;
  } else {
    error("invalid number");
  }
  bool is_float = false;
  if (i_ < s_.size() && s_[i_] == '.') {
    ++i_;
    // A dot needs a digit after it. Without one it fails as an invalid number, or as the end of
    // input when nothing follows.
    if (!digit_at(i_)) {
      if (i_ < s_.size()) peek_error("invalid number");
      peek_error("EOF while parsing a value");
    }
    while (digit_at(i_)) ++i_;
    is_float = true;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (i_ >= s_.size()) error("EOF while parsing a value");
    // The exponent needs a digit after its optional sign, and the cursor steps over the offending
    // byte before the error.
    if (!digit_at(i_)) {
      ++i_;
      error("invalid number");
    }
    while (digit_at(i_)) ++i_;
    is_float = true;
  }
  std::string_view digits = s_.substr(start, i_ - start);
  Number n;
  // Nothing is converted for a skipped number, so "1e999" can be skipped even though reading it
  // fails.
  if (!check) return n;
  if (!is_float) {
    std::uint64_t value = 0;
    // An integer stays exact when it fits: up to 2^64 - 1 as Unsigned without a minus, down to
    // -2^63 as Signed with one. A larger one, such as 18446744073709551616, falls through to a
    // double.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc()) {
      if (positive) {
        n.kind = Number::Unsigned;
        n.u = value;
        return n;
      }
      if (value <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        n.kind = Number::Signed;
        // 2^63 cannot be negated as an int64, so it maps straight to INT64_MIN.
        n.i = value == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(value);
        return n;
      }
    }
  }
  // `digits` excludes the minus, so the sign is applied after strtod. A value that overflows to
  // infinity is refused.
  n.kind = Number::Float;
  n.f = std::strtod(std::string(digits).c_str(), nullptr);
  if (!positive) n.f = -n.f;
  if (std::isinf(n.f)) error("number out of range");
  return n;
}

// Reads the value found only to name it in the message, then reports "invalid type: <found>,
// expected <expected>". A sequence or map is named without being read.
void JsonReader::invalid_type(std::string_view expected) {
  std::string found;
  const unsigned char p = value_start();
  switch (p) {
    case 'n': ++i_; parse_ident("ull"); found = "null"; break;
    case 't': ++i_; parse_ident("rue"); found = "boolean `true`"; break;
    case 'f': ++i_; parse_ident("alse"); found = "boolean `false`"; break;
    case '-': ++i_; found = describe(parse_number(false)); break;
    case '"': ++i_; found = "string " + debug_quoted(parse_str()); break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (p >= '0' && p <= '9') {
        found = describe(parse_number(true));
        break;
      }
      peek_error("expected value");
  }
  error("invalid type: " + found + ", expected " + std::string(expected));
}

// Call with `first` set to true. It returns false at ']' without consuming it. Otherwise it
// returns true with the cursor on the next element, after consuming any comma, and "[1,]" is
// refused as a trailing comma.
bool JsonReader::seq_next(bool& first) {
  auto p = ws();
  if (!p) peek_error("EOF while parsing a list");
  if (*p == ']') return false;
  if (first) {
    first = false;
  } else {
    if (*p != ',') peek_error("expected `,` or `]`");
    ++i_;
    p = ws();
    if (!p) peek_error("EOF while parsing a value");
    if (*p == ']') peek_error("trailing comma");
  }
  return true;
}

// Takes the closing ']'. A comma followed by ']' is called a trailing comma, and anything else is
// called trailing characters.
void JsonReader::end_seq() {
  auto p = ws();
  if (!p) peek_error("EOF while parsing a list");
  if (*p == ']') {
    ++i_;
    return;
  }
  if (*p == ',') {
    ++i_;
    auto q = ws();
    if (q && *q == ']') peek_error("trailing comma");
  }
  peek_error("trailing characters");
}

// Works like `seq_next` for objects, and also reads the key, either checked or only scanned as
// `check` says. '}' is left for `end_map`.
std::optional<std::string> JsonReader::map_next_key(bool& first, bool check) {
  auto p = ws();
  if (!p) peek_error("EOF while parsing an object");
  if (*p == '}') return std::nullopt;
  if (first) {
    first = false;
  } else {
    if (*p != ',') peek_error("expected `,` or `}`");
    ++i_;
    p = ws();
    if (!p) peek_error("EOF while parsing a value");
  }
  if (*p == '"') {
    ++i_;
    return parse_str(check);
  }
  // A '}' after a comma comes from input like {"a":1,}, and any other byte starts a key that is
  // not a string.
  if (*p == '}') peek_error("trailing comma");
  peek_error("key must be a string");
}

void JsonReader::map_colon() {
  auto p = ws();
  if (!p) peek_error("EOF while parsing an object");
  if (*p != ':') peek_error("expected `:`");
  ++i_;
}

void JsonReader::end_map() {
  auto p = ws();
  if (!p) peek_error("EOF while parsing an object");
  if (*p == '}') {
    ++i_;
    return;
  }
  if (*p == ',') peek_error("trailing comma");
  peek_error("trailing characters");
}

// Strings and numbers are only scanned here, so a lone surrogate escape or a number too large for
// a double does not fail while being skipped. Containers recurse once per nesting level.
void JsonReader::ignore_value() {
  const unsigned char p = value_start();
  switch (p) {
    case 'n': ++i_; parse_ident("ull"); return;
    case 't': ++i_; parse_ident("rue"); return;
    case 'f': ++i_; parse_ident("alse"); return;
    case '-': ++i_; parse_number(false, false); return;
    case '"': ++i_; parse_str(false); return;
    case '[':
      bracketed([&] { for (bool first = true; seq_next(first);) ignore_value(); }, [&] { end_seq(); });
      return;
    case '{':
      bracketed(
          [&] {
            for (bool first = true; map_next_key(first, false);) {
              map_colon();
              ignore_value();
            }
          },
          [&] { end_map(); });
      return;
    default:
      if (p >= '0' && p <= '9') {
        parse_number(true, false);
        return;
      }
      peek_error("expected value");
  }
}

// Anything but a string is named by `invalid_type`, and a string is read with its surrogates and
// UTF-8 checked.
std::string JsonReader::read_string(std::string_view expected) {
  return fixed([&] {
    const unsigned char p = value_start();
    if (p != '"') invalid_type(expected);
    ++i_;
    return parse_str();
  });
}

// Consumes "null" and returns true when the next byte is 'n'. Otherwise it consumes nothing and
// returns false, so the caller reads the value as its own type.
bool JsonReader::null_next() {
  auto p = ws();
  if (!p || *p != 'n') return false;
  ++i_;
  parse_ident("ull");
  return true;
}

std::uint8_t JsonReader::read_u8() {
  return fixed([&]() -> std::uint8_t {
    const unsigned char p = value_start();
    Number n;
    if (p == '-') {
      ++i_;
      n = parse_number(false);
    } else if (p >= '0' && p <= '9') {
      n = parse_number(true);
    } else {
      invalid_type("u8");
    }
    if (n.kind == Number::Unsigned && n.u <= 255) return static_cast<std::uint8_t>(n.u);
    if (n.kind == Number::Signed && n.i >= 0 && n.i <= 255) return static_cast<std::uint8_t>(n.i);
    if (n.kind == Number::Float) custom("invalid type: " + describe(n) + ", expected u8");
    custom("invalid value: " + describe(n) + ", expected u8");
  });
}

// Each element goes through `read_u8`, so "[1,256]" fails on its second element.
std::vector<std::uint8_t> JsonReader::read_bytes() {
  return fixed([&] {
    std::vector<std::uint8_t> out;
    const unsigned char p = value_start();
    if (p != '[') invalid_type("a sequence");
    bracketed([&] { for (bool first = true; seq_next(first);) out.push_back(read_u8()); }, [&] { end_seq(); });
    return out;
  });
}

}  // namespace zandrel::tasks
