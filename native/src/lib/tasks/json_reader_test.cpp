// The typed JSON reader on its own: how deep a member that it skips may nest.
#include "tasks/json_reader.h"

#include <gtest/gtest.h>

namespace zandrel::tasks {
namespace {

// `levels` arrays, or objects {"k":...}, one inside the other, around `inner`.
std::string nested(std::size_t levels, bool objects, std::string inner) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"k\":" : "[";
  text += inner;
  text.append(levels, objects ? '}' : ']');
  return text;
}

// A struct {"a": bytes} with the unknown member "x" before it.
std::expected<std::vector<std::uint8_t>, std::string> read_with(const std::string& skipped) {
  return read_json_text<std::vector<std::uint8_t>>("{\"x\":" + skipped + ",\"a\":[7]}", [](JsonReader& r) {
    std::vector<std::uint8_t> a;
    static constexpr std::array<std::string_view, 1> kFields = {"a"};
    r.read_struct("S", kFields, [&](std::size_t) { a = r.read_bytes(); });
    return a;
  });
}

TEST(JsonReader, NestingUpToTheLimitIsRead) {
  // The struct's object is the first level: 126 more reach the limit of 127.
  struct Case {
    std::string name;
    std::string skipped;
    bool ok;
  } cases[] = {
      {"skipped arrays at the limit", nested(126, false, "1"), true},
      {"skipped arrays one past the limit", nested(127, false, "1"), false},
      {"skipped objects at the limit", nested(126, true, "1"), true},
      {"skipped objects one past the limit", nested(127, true, "1"), false},
  };
  for (const auto& c : cases) {
    auto read = read_with(c.skipped);
    EXPECT_EQ(read.has_value(), c.ok) << c.name << (read ? "" : ": " + read.error());
    if (c.ok && read) {
      EXPECT_EQ(*read, std::vector<std::uint8_t>{7}) << c.name;
    } else if (!c.ok && !read) {
      EXPECT_TRUE(read.error().starts_with("recursion limit exceeded at line 1 column ")) << c.name;
    }
  }
}

}  // namespace
}  // namespace zandrel::tasks
