// Soak run of the review model: many more seeds than the unit test runs. Prints how many
// sequences ran and how fast, the failures by kind, and the smallest failing sequence of the
// first seeds of each kind.
//   review_model_bench [seeds, default 3000] [first seed, default 1001] [full | smallest]
// With "full", each failing seed's whole sequence is printed as well; with "smallest", the
// smallest failing sequence of every failing seed.
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/review_model.h"

using namespace zandrel::testing;
using namespace zandrel::testing::review_model;

int main(int argc, char** argv) {
  const std::uint64_t seeds = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3000;
  const std::uint64_t first = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1001;
  const std::string_view mode = argc > 3 ? argv[3] : "";
  const bool full = mode == "full";
  TempDir base, data;
  const Env env{base.path(), data.path(), mount_small_volume(base.path())};
  std::printf("full-disk step: %s\n", env.volume ? "on (a small volume of its own)" : "off (no volume could be mounted)");
  std::map<std::string, std::vector<std::uint64_t>> by_kind;
  std::size_t steps = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t seed = first; seed < first + seeds; ++seed) {
    Outcome outcome = run_seed(env, seed);
    steps += outcome.steps.size();
    if (outcome.failures.empty()) continue;
    auto& seen = by_kind[kind_of(outcome.failures.front())];
    seen.push_back(seed);
    if (full) std::printf("%s", report(seed, outcome, nullptr).c_str());
    if (seen.size() <= 2 || mode == "smallest") {
      Outcome smallest = shrink(env, outcome);
      std::printf("%s\n", report(seed, outcome, &smallest).c_str());
    } else {
      std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed), outcome.failures.front().c_str());
    }
    std::fflush(stdout);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t failing = 0;
  for (const auto& [kind, list] : by_kind) failing += list.size();
  std::printf("seeds %llu..%llu: %llu sequences, %zu steps, %.1f s (%.0f sequences/s), %zu failing\n",
              static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + seeds - 1),
              static_cast<unsigned long long>(seeds), steps, seconds, static_cast<double>(seeds) / seconds, failing);
  for (const auto& [kind, list] : by_kind) std::printf("  %-8s %zu seeds, first %llu\n", kind.c_str(), list.size(),
                                                       static_cast<unsigned long long>(list.front()));
  if (env.volume) ::umount2(base.path().c_str(), MNT_DETACH);
  return failing == 0 ? 0 : 1;
}
