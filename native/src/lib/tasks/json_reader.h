#pragma once
// A JSON reader that reads typed values straight from the text, without building a document:
// structs in object or array form, strings, bytes and maps, with unknown members skipped. A
// failure is one message followed by its position (" at line L column C": lines from 1, the
// column counting the bytes since the start of the line up to where reading stopped).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::tasks {

struct JsonReadError {
  std::string text;
  bool positioned = false;  // the position is part of `text` already
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  // A struct named `name` with the fields `fields`: an object (members in any order, unknown ones
  // skipped, each field exactly once) or an array of exactly one element per field, in the
  // fields' order. `read_field(k)` reads the value of field k.
  template <std::size_t N, class Field>
  void read_struct(std::string_view name, const std::array<std::string_view, N>& fields, Field&& read_field);
  // An object (`expected` names it in a type error); `read_member(key)` reads each member's value,
  // in the order of the text.
  template <class Member>
  void read_map(std::string_view expected, Member&& read_member);
  // A string; `expected` names it in a type error.
  std::string read_string(std::string_view expected);
  // Consumes a `null` when one is next.
  bool null_next();
  std::uint8_t read_u8();
  // An array of numbers from 0 to 255.
  std::vector<std::uint8_t> read_bytes();
  // Nothing but white space may follow the value read.
  void finish();

 private:
  struct Number {
    enum Kind { Unsigned, Signed, Float } kind = Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  static std::string describe(const Number& n);

  // Arrays and objects nested deeper than this are refused.
  static constexpr int kMaxNesting = 127;

  // -- positions and errors
  std::string position(std::size_t index) const;
  [[noreturn]] void fail_at(const std::string& message, std::size_t index) const;
  [[noreturn]] void error(const std::string& message) const { fail_at(message, i_); }
  [[noreturn]] void peek_error(const std::string& message) const { fail_at(message, std::min(i_ + 1, s_.size())); }
  // A message without position: the position is added where the value ends.
  [[noreturn]] static void custom(std::string message) { throw JsonReadError{std::move(message), false}; }
  void fix(JsonReadError& e) const;
  template <class F>
  auto fixed(F&& f) {
    try {
      return f();
    } catch (JsonReadError& e) {
      fix(e);
      throw;
    }
  }

  // -- lexing
  std::optional<unsigned char> ws();
  void enter() {
    if (++nesting_ > kMaxNesting) peek_error("recursion limit exceeded");
  }
  void leave() { --nesting_; }
  void parse_ident(std::string_view rest);
  std::uint32_t hex4();
  std::string parse_str(bool check = true);
  bool digit_at(std::size_t k) const { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; }
  Number parse_number(bool positive, bool check = true);
  [[noreturn]] void invalid_type(std::string_view expected);

  // -- sequences and maps
  bool seq_next(bool& first);
  void end_seq();
  std::optional<std::string> map_next_key(bool& first, bool check = true);
  void map_colon();
  void end_map();
  // The start of a value: fails at the end of the text.
  unsigned char value_start();

  // Runs a visitor between '[' / ']' or '{' / '}': on a failure without position, the closing
  // bracket is still consumed when it is next, and the position is taken after it.
  template <class Visit, class End>
  void bracketed(Visit&& visit, End&& end) {
    enter();
    ++i_;
    try {
      visit();
    } catch (JsonReadError& e) {
      leave();
      if (!e.positioned) {
        try {
          end();
        } catch (JsonReadError&) {
        }
        fix(e);
      }
      throw;
    }
    leave();
    end();
  }

  void ignore_value();

  std::string_view s_;
  std::size_t i_ = 0;
  int nesting_ = 0;
};

template <std::size_t N, class Field>
void JsonReader::read_struct(std::string_view name, const std::array<std::string_view, N>& fields, Field&& read_field) {
  fixed([&] {
    const unsigned char p = value_start();
    if (p == '[') {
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
    } else if (p == '{') {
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

template <class Member>
void JsonReader::read_map(std::string_view expected, Member&& read_member) {
  fixed([&] {
    if (value_start() != '{') invalid_type(expected);
    bracketed(
        [&] {
          bool first = true;
          while (auto key = map_next_key(first)) {
            map_colon();
            read_member(std::move(*key));
          }
        },
        [&] { end_map(); });
  });
}

// Reads one value of type T from the whole text with `read(reader)`; nothing but white space may
// follow it.
template <class T, class Read>
std::expected<T, std::string> read_json_text(std::string_view text, Read&& read) {
  try {
    JsonReader reader(text);
    T value = read(reader);
    reader.finish();
    return value;
  } catch (JsonReadError& e) {
    return std::unexpected(std::move(e.text));
  }
}

}  // namespace zandrel::tasks
