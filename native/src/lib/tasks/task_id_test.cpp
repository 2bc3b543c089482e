/*
 * Checks both formats against fixed clock readings. The id tests cover the millisecond part,
 * including a reading before the epoch, with a byte pattern whose hex digits are easy to follow.
 * The creation-time tests cover the fraction width for each case. One test also checks that fresh
 * ids carry the version and variant digits and differ from each other.
 */
#include "tasks/task_id.h"

#include <gtest/gtest.h>

#include <regex>

namespace zandrel::tasks {
namespace {

SystemTime at(std::int64_t nanos) { return SystemTime(std::chrono::nanoseconds(nanos)); }

TEST(TaskId, MillisecondsAndUuidDigits) {
  std::array<std::uint8_t, 16> uuid{};
  // Multiplying by 17 makes each byte two equal hex digits, from 0x00 to 0xff, so the expected
  // text shows the byte order.
  for (int i = 0; i < 16; ++i) uuid[i] = static_cast<std::uint8_t>(i * 17);
  struct Case {
    std::int64_t nanos;
    const char* id;
  } cases[] = {
      {1'765'950'000'123'999'999, "task-1765950000123-00112233445566778899aabbccddeeff"},
      {0, "task-0-00112233445566778899aabbccddeeff"},
      {-1, "task--1-00112233445566778899aabbccddeeff"},  // rounded down, before the epoch
  };
  for (const auto& c : cases) EXPECT_EQ(make_task_id(at(c.nanos), uuid), c.id);
}

TEST(TaskId, FreshIdsAreVersion4AndDistinct) {
  // The 4 is the high digit of byte 6 and [89ab] the high digit of byte 8. The 51 characters are 5
  // + 13 + 1 + 32.
  std::regex shape("task-[0-9]{13}-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::string a = make_task_id(now(), random_uuid_v4());
  std::string b = make_task_id(now(), random_uuid_v4());
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_EQ(a.size(), 51u);
  EXPECT_NE(a, b);
}

TEST(CreatedAt, FractionOfThreeSixOrNineDigits) {
  const std::int64_t base = 1'765'950'000LL * 1'000'000'000;  // 2025-12-17T05:40:00Z
  struct Case {
    std::int64_t nanos;
    const char* text;
  } cases[] = {
      {base, "2025-12-17T05:40:00+00:00"},
      {base + 123'000'000, "2025-12-17T05:40:00.123+00:00"},
      {base + 1'000'000, "2025-12-17T05:40:00.001+00:00"},
      {base + 123'456'000, "2025-12-17T05:40:00.123456+00:00"},
      {base + 1'000, "2025-12-17T05:40:00.000001+00:00"},
      {base + 123'456'789, "2025-12-17T05:40:00.123456789+00:00"},
      {base + 100, "2025-12-17T05:40:00.000000100+00:00"},
      {0, "1970-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_created_at(at(c.nanos)), c.text);
}

}  // namespace
}  // namespace zandrel::tasks
