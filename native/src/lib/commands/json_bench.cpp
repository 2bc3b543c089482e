// What the checked reader costs over the bare parser: a 20 MB service answer of many small
// objects, a conversation with long strings, and refusing values nested 10^6 deep. Prints figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/json.h"

using namespace zandrel;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void compare(const char* label, const std::string& text) {
  // The sizes go to a volatile sink, so that neither parse can be left out.
  volatile std::size_t sink = 0;
  sink = sink + Json::parse(text, nullptr, false).size();  // warm the allocator
  sink = sink + read_json(text).has_value();
  double bare = median_ms(7, [&] { sink = sink + Json::parse(text, nullptr, false).size(); });
  double checked = median_ms(7, [&] { sink = sink + read_json(text).has_value(); });
  std::printf("%-34s %8.1f MB  bare parse %8.2f ms  checked read %8.2f ms  (%+.1f %%)\n", label, text.size() / 1e6, bare,
              checked, (checked / bare - 1) * 100);
}

}  // namespace

int main() {
  std::string models = "{\"models\":[";
  for (int i = 0; i < 200000; ++i) {
    if (i) models += ',';
    models += "{\"key\":\"model-" + std::to_string(i) + "\",\"name\":\"Model [" + std::to_string(i) +
              "] {x}\",\"context\":200000,\"tags\":[\"a\",\"b\"]}";
  }
  models += "]}";
  compare("models list, 200,000 entries", models);

  std::string conversation = "[";
  for (int i = 0; i < 200; ++i) {
    if (i) conversation += ',';
    conversation += "{\"role\":\"user\",\"content\":\"" + std::string(100000, 'w') + "\\\"[{\"}";
  }
  conversation += "]";
  compare("conversation, 200 x 100 KB strings", conversation);

  for (std::size_t depth : {std::size_t{1000}, std::size_t{100000}, std::size_t{1000000}}) {
    std::string deep = std::string(depth, '[') + std::string(depth, ']');
    double refused = median_ms(5, [&] { (void)read_json(deep); });
    std::printf("refusing arrays nested %-8zu     %8.3f ms\n", depth, refused);
  }
  return 0;
}
