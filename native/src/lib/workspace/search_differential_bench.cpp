// The longer run of the comparison with ripgrep: random lines in many scripts and random queries
// under many seeds, each answer checked against rg -j1 --no-ignore on the same file. Prints each
// mismatch with its seed, query and lines, then a summary; asserts nothing.
//
//   search_differential_bench [SEEDS] [FIRST_SEED]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "workspace/search_differential.h"

using namespace zandrel;

int main(int argc, char** argv) {
  unsigned seeds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 500;
  unsigned first = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1000;
  testing::TempDir dir;
  int compared = 0, mismatched = 0;
  auto start = std::chrono::steady_clock::now();
  for (unsigned seed = first; seed < first + seeds; ++seed) {
    for (const auto& mismatch : testing::compare_with_rg(dir.path(), seed, 120, 60, &compared)) {
      ++mismatched;
      std::printf("seed %u, query %s\n", seed, mismatch.query.c_str());
      for (const auto& line : mismatch.lines) std::printf("  %s\n", line.c_str());
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("differential: seeds %u..%u, %d queries compared with rg (120 lines each), %d mismatched, %.1f s\n",
              first, first + seeds - 1, compared, mismatched, seconds);
  std::printf("not compared on purpose:\n");
  for (const auto& difference : testing::known_differences())
    std::printf("  %s: %s\n", difference.what, difference.reason);
  return 0;
}
