#pragma once
// Task ids ("task-" + Unix milliseconds + "-" + random v4 UUID as 32 hex digits) and the
// RFC 3339 creation time of a task.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace zandrel::tasks {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

SystemTime now();
// 16 bytes from the operating system's random source with the version-4 and variant bits set.
std::array<std::uint8_t, 16> random_uuid_v4();
std::string make_task_id(SystemTime time, const std::array<std::uint8_t, 16>& uuid);
// UTC, "+00:00" offset, fraction of 3, 6 or 9 digits only when the nanoseconds are not zero.
std::string format_created_at(SystemTime time);

}  // namespace zandrel::tasks
