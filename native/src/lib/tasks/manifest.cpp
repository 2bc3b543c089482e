#include "tasks/manifest.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "common/utf8.h"
#include "platform/app_handle.h"
#include "platform/files.h"

namespace zandrel::tasks {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Folder

std::expected<std::string, std::string> checkpoint_folder_name(std::string_view id) {
  // A drive prefix ("C:") is not a component.
  if (id.size() >= 2 && std::isalpha(static_cast<unsigned char>(id[0])) && id[1] == ':') id.remove_prefix(2);
  std::string_view last;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= id.size(); ++i) {
    if (i == id.size() || id[i] == '/' || id[i] == '\\') {
      std::string_view part = id.substr(start, i - start);
      if (!part.empty() && part != ".") last = part;
      start = i + 1;
    }
  }
  if (last.empty() || last == "..") return std::unexpected<std::string>(kInvalidCheckpoint);
  return std::string(last);
}

std::expected<fs::path, std::string> checkpoint_dir(const AppHandle& app, std::string_view id) {
  auto name = checkpoint_folder_name(id);
  if (!name) return std::unexpected(name.error());
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / "checkpoints" / *name;
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

struct ByteTexts {
  std::array<char, 4> text[256];
  std::uint8_t size[256];
  ByteTexts() {
    for (int b = 0; b < 256; ++b) {
      auto [end, ec] = std::to_chars(text[b].data(), text[b].data() + 4, b);
      text[b][static_cast<std::size_t>(end - text[b].data())] = ',';
      size[b] = static_cast<std::uint8_t>(end - text[b].data());
    }
  }
};

void append_bytes(std::string& out, const std::vector<std::uint8_t>& bytes) {
  static const ByteTexts texts;
  out += '[';
  if (!bytes.empty()) {
    const std::size_t pos = out.size();
    out.resize_and_overwrite(pos + bytes.size() * 4, [&](char* data, std::size_t) {
      char* p = data + pos;
      for (std::uint8_t b : bytes) {
        std::memcpy(p, texts.text[b].data(), 4);  // digits then a comma, at most 4 bytes
        p += texts.size[b] + 1;
      }
      return static_cast<std::size_t>(p - data) - 1;  // without the last comma
    });
  }
  out += ']';
}

}  // namespace

void serialize_baseline(const Baseline& baseline, std::string& out) {
  out += "{\"original\":";
  if (baseline.original)
    append_bytes(out, *baseline.original);
  else
    out += "null";
  out += ",\"original_hash\":";
  if (baseline.original_hash)
    append_json_string(out, *baseline.original_hash);
  else
    out += "null";
  out += '}';
}

std::expected<std::string, std::string> serialize_task_checkpoint(const TaskCheckpoint& task) {
  const std::string& root = task.root.native();
  if (!is_valid_utf8(root)) return std::unexpected<std::string>("path contains invalid UTF-8 characters");
  std::size_t estimate = 128 + root.size();
  for (const auto& [key, baseline] : task.files)
    estimate += key.size() + 120 + (baseline.original ? baseline.original->size() * 4 : 0);
  std::string out;
  out.reserve(estimate);
  out += "{\"id\":";
  append_json_string(out, task.id);
  out += ",\"root\":";
  append_json_string(out, root);
  out += ",\"files\":{";
  bool first = true;
  for (const auto& [key, baseline] : task.files) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    serialize_baseline(baseline, out);
  }
  out += "},\"created_at\":";
  append_json_string(out, task.created_at);
  out += '}';
  return out;
}

std::expected<void, std::string> write_manifest(const AppHandle& app, const TaskCheckpoint& task) {
  auto dir = checkpoint_dir(app, task.id);
  if (!dir) return std::unexpected(dir.error());
  if (auto made = create_folders(*dir); !made) return std::unexpected(made.error().text);
  auto bytes = serialize_task_checkpoint(task);
  if (!bytes) return std::unexpected(bytes.error());
  // Replaced atomically: a crash mid-write must never destroy the only copy of the baselines.
  if (auto written = replace_file_atomically(*dir / kManifestFile, *bytes); !written)
    return std::unexpected(written.error().text);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Reader. Positions follow the usual JSON reader convention: line from 1, column = bytes since
// the start of the line up to the reported index.

namespace {

struct ParseError {
  std::string text;
  bool positioned = false;
};

struct Number {
  enum Kind { Unsigned, Signed, Float } kind = Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

std::string float_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  if (auto e = text.find("e+"); e != std::string::npos) text.erase(e + 1, 1);
  if (text.find_first_of(".ein") == std::string::npos) text += ".0";
  return text;
}

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Signed: return "integer `" + std::to_string(n.i) + "`";
    default: return "floating point `" + float_text(n.f) + "`";
  }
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

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  TaskCheckpoint read_checkpoint() {
    TaskCheckpoint task;
    static constexpr std::array<std::string_view, 4> kFields = {"id", "root", "files", "created_at"};
    read_struct("TaskCheckpoint", kFields, [&](std::size_t field) {
      switch (field) {
        case 0: task.id = read_string("a string"); break;
        case 1: task.root = fs::path(read_string("path string")); break;
        case 2: task.files = read_files(); break;
        default: task.created_at = read_string("a string");
      }
    });
    if (ws()) peek_error("trailing characters");
    return task;
  }

 private:
  // -- positions and errors
  std::string position(std::size_t index) const {
    std::string_view before = s_.substr(0, index);
    std::size_t start_of_line = 0;
    if (auto nl = before.rfind('\n'); nl != std::string_view::npos) start_of_line = nl + 1;
    std::size_t line = 1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + start_of_line, '\n'));
    return " at line " + std::to_string(line) + " column " + std::to_string(index - start_of_line);
  }
  [[noreturn]] void fail_at(const std::string& message, std::size_t index) const {
    throw ParseError{message + position(index), true};
  }
  [[noreturn]] void error(const std::string& message) const { fail_at(message, i_); }
  [[noreturn]] void peek_error(const std::string& message) const { fail_at(message, std::min(i_ + 1, s_.size())); }
  [[noreturn]] static void custom(std::string message) { throw ParseError{std::move(message), false}; }
  void fix(ParseError& e) const {
    if (!e.positioned) {
      e.text += position(i_);
      e.positioned = true;
    }
  }
  template <class F>
  auto fixed(F&& f) {
    try {
      return f();
    } catch (ParseError& e) {
      fix(e);
      throw;
    }
  }

  // -- lexing
  std::optional<unsigned char> ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return std::nullopt;
  }
  void enter() {
    if (--depth_ == 0) peek_error("recursion limit exceeded");
  }
  void leave() { ++depth_; }

  void parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ >= s_.size()) error("EOF while parsing a value");
      if (s_[i_++] != expected) error("expected ident");
    }
  }

  std::uint32_t hex4() {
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
  std::string parse_str(bool check = true) {
    std::string out;
    for (;;) {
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
    if (check && !is_valid_utf8(out)) error("invalid unicode code point");
    return out;
  }

  bool digit_at(std::size_t k) const { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; }

  // After an optional '-' was consumed. A skipped number (`check` false) is only scanned, so that
  // one beyond the range of a double does not fail.
  Number parse_number(bool positive, bool check = true) {
    std::size_t start = i_;
    if (i_ >= s_.size()) error("EOF while parsing a value");
    char first = s_[i_++];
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
      if (!digit_at(i_)) {
        ++i_;
        error("invalid number");
      }
      while (digit_at(i_)) ++i_;
      is_float = true;
    }
    std::string_view digits = s_.substr(start, i_ - start);
    Number n;
    if (!check) return n;
    if (!is_float) {
      std::uint64_t value = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec == std::errc()) {
        if (positive) {
          n.kind = Number::Unsigned;
          n.u = value;
          return n;
        }
        if (value <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
          n.kind = Number::Signed;
          n.i = value == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(value);
          return n;
        }
      }
    }
    n.kind = Number::Float;
    n.f = std::strtod(std::string(digits).c_str(), nullptr);
    if (!positive) n.f = -n.f;
    if (std::isinf(n.f)) error("number out of range");
    return n;
  }

  [[noreturn]] void invalid_type(std::string_view expected) {
    std::string found;
    auto p = ws();
    if (!p) peek_error("EOF while parsing a value");
    switch (*p) {
      case 'n': ++i_; parse_ident("ull"); found = "null"; break;
      case 't': ++i_; parse_ident("rue"); found = "boolean `true`"; break;
      case 'f': ++i_; parse_ident("alse"); found = "boolean `false`"; break;
      case '-': ++i_; found = describe(parse_number(false)); break;
      case '"': ++i_; found = "string " + debug_quoted(parse_str()); break;
      case '[': found = "sequence"; break;
      case '{': found = "map"; break;
      default:
        if (*p >= '0' && *p <= '9') {
          found = describe(parse_number(true));
          break;
        }
        peek_error("expected value");
    }
    error("invalid type: " + found + ", expected " + std::string(expected));
  }

  // -- sequences and maps
  bool seq_next(bool& first) {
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
  void end_seq() {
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
  std::optional<std::string> map_next_key(bool& first, bool check = true) {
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
    if (*p == '}') peek_error("trailing comma");
    peek_error("key must be a string");
  }
  void map_colon() {
    auto p = ws();
    if (!p) peek_error("EOF while parsing an object");
    if (*p != ':') peek_error("expected `:`");
    ++i_;
  }
  void end_map() {
    auto p = ws();
    if (!p) peek_error("EOF while parsing an object");
    if (*p == '}') {
      ++i_;
      return;
    }
    if (*p == ',') peek_error("trailing comma");
    peek_error("trailing characters");
  }

  // Runs a visitor between '[' / ']' or '{' / '}': on a failure without position, the closing
  // bracket is still consumed when it is next, and the position is taken after it.
  template <class Visit, class End>
  void bracketed(Visit&& visit, End&& end) {
    enter();
    ++i_;
    try {
      visit();
    } catch (ParseError& e) {
      leave();
      if (!e.positioned) {
        try {
          end();
        } catch (ParseError&) {
        }
        fix(e);
      }
      throw;
    }
    leave();
    end();
  }

  void ignore_value() {
    auto p = ws();
    if (!p) peek_error("EOF while parsing a value");
    switch (*p) {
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
        if (*p >= '0' && *p <= '9') {
          parse_number(true, false);
          return;
        }
        peek_error("expected value");
    }
  }

  template <std::size_t N, class Field>
  void read_struct(std::string_view name, const std::array<std::string_view, N>& fields, Field&& read_field) {
    fixed([&] {
      auto p = ws();
      if (!p) peek_error("EOF while parsing a value");
      if (*p == '[') {
        bracketed(
            [&] {
              bool first = true;
              for (std::size_t k = 0; k < N; ++k) {
                if (!seq_next(first))
                  custom("invalid length " + std::to_string(k) + ", expected struct " + std::string(name) + " with " +
                         std::to_string(N) + " elements");
                read_field(k);
              }
            },
            [&] { end_seq(); });
      } else if (*p == '{') {
        bracketed(
            [&] {
              std::array<bool, N> seen{};
              bool first = true;
              while (auto key = map_next_key(first)) {
                auto it = std::find(fields.begin(), fields.end(), *key);
                if (it == fields.end()) {
                  map_colon();
                  ignore_value();
                  continue;
                }
                auto k = static_cast<std::size_t>(it - fields.begin());
                if (seen[k]) custom("duplicate field `" + std::string(fields[k]) + "`");
                map_colon();
                read_field(k);
                seen[k] = true;
              }
              for (std::size_t k = 0; k < N; ++k)
                if (!seen[k]) custom("missing field `" + std::string(fields[k]) + "`");
            },
            [&] { end_map(); });
      } else {
        invalid_type("struct " + std::string(name));
      }
    });
  }

  std::string read_string(std::string_view expected) {
    return fixed([&] {
      auto p = ws();
      if (!p) peek_error("EOF while parsing a value");
      if (*p != '"') invalid_type(expected);
      ++i_;
      return parse_str();
    });
  }

  bool null_next() {
    auto p = ws();
    if (!p || *p != 'n') return false;
    ++i_;
    parse_ident("ull");
    return true;
  }

  std::uint8_t read_u8() {
    return fixed([&]() -> std::uint8_t {
      auto p = ws();
      if (!p) peek_error("EOF while parsing a value");
      Number n;
      if (*p == '-') {
        ++i_;
        n = parse_number(false);
      } else if (*p >= '0' && *p <= '9') {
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

  std::vector<std::uint8_t> read_bytes() {
    return fixed([&] {
      std::vector<std::uint8_t> out;
      auto p = ws();
      if (!p) peek_error("EOF while parsing a value");
      if (*p != '[') invalid_type("a sequence");
      bracketed([&] { for (bool first = true; seq_next(first);) out.push_back(read_u8()); }, [&] { end_seq(); });
      return out;
    });
  }

  Baseline read_baseline() {
    Baseline baseline;
    static constexpr std::array<std::string_view, 2> kFields = {"original", "original_hash"};
    read_struct("Baseline", kFields, [&](std::size_t field) {
      if (field == 0) {
        baseline.original.reset();
        if (!null_next()) baseline.original = read_bytes();
      } else {
        baseline.original_hash.reset();
        if (!null_next()) baseline.original_hash = read_string("a string");
      }
    });
    return baseline;
  }

  std::map<std::string, Baseline> read_files() {
    return fixed([&] {
      std::map<std::string, Baseline> files;
      auto p = ws();
      if (!p) peek_error("EOF while parsing a value");
      if (*p != '{') invalid_type("a map");
      bracketed(
          [&] {
            bool first = true;
            while (auto key = map_next_key(first)) {
              map_colon();
              files.insert_or_assign(std::move(*key), read_baseline());
            }
          },
          [&] { end_map(); });
      return files;
    });
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 128;
};

}  // namespace

std::expected<TaskCheckpoint, std::string> deserialize_task_checkpoint(std::string_view bytes) {
  try {
    return Reader(bytes).read_checkpoint();
  } catch (ParseError& e) {
    return std::unexpected(std::move(e.text));
  }
}

}  // namespace zandrel::tasks
