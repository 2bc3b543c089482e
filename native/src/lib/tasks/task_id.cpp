/*
 * Turns a clock reading into the two strings a task carries: an id made of whole Unix milliseconds
 * and 16 random bytes in hex, and a UTC creation time with a trimmed fraction. Both use floor
 * division, so a reading before the epoch still splits into a whole unit and a non-negative
 * remainder. The random bytes come from getrandom, which is retried when a signal interrupts it.
 */
#include "tasks/task_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace zandrel::tasks {
namespace {

// Floor division, so times before the epoch count down as whole units.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division truncates toward zero: for a = -1 and b = 1'000'000 it gives 0, and this step
  // lowers it to -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

SystemTime now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

std::array<std::uint8_t, 16> random_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A short fill only advances by what arrived, and the loop asks again for the rest.
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source is not available");
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return bytes;
}

std::string make_task_id(SystemTime time, const std::array<std::uint8_t, 16>& uuid) {
  std::int64_t nanos = time.time_since_epoch().count();
  std::int64_t millis = floor_div(nanos, 1'000'000);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "task-" + std::to_string(millis) + "-";
  for (std::uint8_t b : uuid) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

std::string format_created_at(SystemTime time) {
  std::int64_t nanos_total = time.time_since_epoch().count();
  std::int64_t seconds = floor_div(nanos_total, 1'000'000'000);
  // This value is never negative: -1 ns gives -1 seconds and 999'999'999 nanoseconds.
  auto nanos = static_cast<std::int64_t>(nanos_total - seconds * 1'000'000'000);
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buffer;
  if (nanos != 0) {
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 123'456'000 ns leaves 456'000
    // after dividing by a million but nothing after dividing by a thousand, so it prints
    // ".123456".
    if (nanos % 1'000'000 == 0)
      std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    else if (nanos % 1'000 == 0)
      std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(nanos / 1'000));
    else
      std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(nanos));
    out += buffer;
  }
  out += "+00:00";
  return out;
}

}  // namespace zandrel::tasks
