// Reading JSON that comes from outside the process: strict, and bounded in depth so that nothing
// recursive (copy, writing, comparison) can be driven past the stack.
#include "commands/json.h"

#include <gtest/gtest.h>

namespace zandrel {
namespace {

// Writes `depth` opening characters, then `inner`, then `depth` closing characters. With the
// defaults, nested(3) is "[[[]]]", so the nesting depth equals the argument.
std::string nested(std::size_t depth, char open = '[', char close = ']', std::string_view inner = "") {
  std::string text(depth, open);
  text += inner;
  text.append(depth, close);
  return text;
}

// {"a":{"a":...{"a":1}...}}
std::string nested_objects(std::size_t depth) {
  std::string text;
  // Each level costs five characters for {"a": and one for its closing brace, plus one for the
  // final 1. Depth 2 needs 13 bytes, so the reserve is exact.
  text.reserve(depth * 6 + 1);
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += '1';
  text.append(depth, '}');
  return text;
}

// Each case says whether read_json must accept the text under the default limit. The cases
// reaching a million levels, closed or not, must come back as an ordinary parse error, not bring
// the process down.
TEST(ReadJson, DepthIsBounded) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  } cases[] = {
      {"arrays at the limit", nested(kJsonDepthLimit), true},
      {"objects at the limit", nested_objects(kJsonDepthLimit), true},
      {"arrays one past the limit", nested(kJsonDepthLimit + 1), false},
      {"objects one past the limit", nested_objects(kJsonDepthLimit + 1), false},
      {"arrays 10^3", nested(1000), false},
      {"arrays 10^5", nested(100000), false},
      {"arrays 10^6", nested(1000000), false},
      {"objects 10^3", nested_objects(1000), false},
      {"objects 10^5", nested_objects(100000), false},
      {"objects 10^6", nested_objects(1000000), false},
      {"unclosed 10^6", std::string(1000000, '['), false},
      {"mixed 10^5", [] {
         std::string t;
         // Each repeat opens an array and an object and never closes them, so 50000 repeats reach
         // a depth of 100000.
         for (int i = 0; i < 50000; ++i) t += "[{\"k\":";
         return t;
       }(), false},
      // Brackets inside strings are text, not depth.
      {"brackets in a string", "[\"" + std::string(100000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
      {"escaped backslash ends the string", "[\"\\\\\"," + nested(kJsonDepthLimit - 1) + "]", true},
      {"wide and shallow", "[" + [] {
         std::string t;
         // A hundred thousand empty arrays side by side inside one array stay at depth 2, so
         // breadth must not count as depth.
         for (int i = 0; i < 100000; ++i) t += "[],";
         return t;
       }() + "1]", true},
  };
  for (const auto& c : cases) {
    auto value = read_json(c.text);
    EXPECT_EQ(value.has_value(), c.ok) << c.name;
    // A refusal must be a parse error, not some other failure, whatever text it carries.
    if (!c.ok && !value) {
      EXPECT_NE(value.error().find("parse error"), std::string::npos) << c.name << ": " << value.error();
    }
    if (value) {
      // What the program does with a value it accepted: copy it and write it.
      Json copy = *value;
      // Copying and writing an accepted value exercise the recursive paths that the depth limit
      // exists to protect.
      EXPECT_FALSE(json_text(copy).empty());
    }
  }
}

TEST(ReadJson, DepthErrorNamesTheLimitAndPosition) {
  auto value = read_json("\n" + nested(200));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(),
            "[json.exception.parse_error.101] parse error at line 2, column 128: syntax error while parsing value - "
            "nested deeper than 127 levels");
}

TEST(ReadJson, ALimitOfItsOwn) {
  // The second argument replaces the default limit: one level more than the default is then
  // accepted, and two more are refused.
  EXPECT_TRUE(read_json(nested(kJsonDepthLimit + 1), kJsonDepthLimit + 1));
  EXPECT_FALSE(read_json(nested(kJsonDepthLimit + 2), kJsonDepthLimit + 1));
}

TEST(ReadJson, StrictText) {
  struct Case {
    std::string name;
    std::string text;
    // nullopt means the text must be refused. Otherwise this is the text json_text writes back,
    // with object keys in sorted order as the "plain" case shows.
    std::optional<std::string> expected;  // written back, or refused
  } cases[] = {
      {"plain", "{\"b\":1,\"a\":[true,null]}", "{\"a\":[true,null],\"b\":1}"},
      {"surrounding whitespace", " \t\r\n[1] \n", "[1]"},
      {"trailing text", "[1] x", std::nullopt},
      {"one byte-order mark", "\xEF\xBB\xBF[1]", std::nullopt},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF[1]", std::nullopt},
      {"NUL then junk after the value", std::string("{\"a\":1}\0junk", 12), std::nullopt},
      {"NUL alone after the value", std::string("[1]\0", 4), std::nullopt},
      {"NUL before the value", std::string("\0[1]", 4), std::nullopt},
      {"NUL inside a string", std::string("[\"a\0b\"]", 7), std::nullopt},
      {"escaped NUL inside a string", "[\"a\\u0000b\"]", "[\"a\\u0000b\"]"},
      {"invalid UTF-8 in a string", "[\"\xFF\"]", std::nullopt},
      {"empty", "", std::nullopt},
      {"whitespace only", "  ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = read_json(c.text);
    // ASSERT stops the loop on a mismatch, so *c.expected is never read when it is empty.
    ASSERT_EQ(value.has_value(), c.expected.has_value()) << c.name;
    if (value) {
      EXPECT_EQ(json_text(*value), *c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace zandrel
