// project_tree's listing on a folder of 100,000 entries. Prints figures; asserts nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "workspace/bench_support.h"
#include "workspace/test_support.h"
#include "workspace/tree.h"

using namespace zandrel;

int main(int argc, char** argv) {
  // The entry count comes from the first argument, else 100000; atoi answers 0 for a non-number,
  // giving an empty folder.
  int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  testing::TempDir dir;
  for (int i = 0; i < entries; ++i) {
    std::string path = (dir.path() / ("entry-" + std::to_string(i) + ".txt")).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) ::close(fd);
  }
  // One listing runs untimed, so its cost is not among the measured runs.
  build_tree(dir.path(), dir.path(), TREE_DEPTH);
  std::size_t nodes = 0;
  // Median of 7 listings; the node count stays within TREE_ENTRY_LIMIT, so at most 500 are shown.
  double ms = bench::median_ms(7, [&] { nodes = build_tree(dir.path(), dir.path(), TREE_DEPTH)->size(); });
  std::printf("project_tree on a folder of %d entries: %.2f ms (%zu nodes shown)\n", entries, ms, nodes);
  return 0;
}
