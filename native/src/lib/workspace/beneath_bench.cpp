// Resolving project-relative paths beneath the root: time against path length for the shapes
// that cost most (no links, "." parts, a missing tail, links followed by hand, a link loop),
// then a soak of reads and writes while another thread swaps a folder for a link to a sentinel
// folder outside. Prints figures; asserts nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "workspace/beneath.h"
#include "workspace/read.h"
#include "workspace/bench_support.h"
#include "workspace/test_support.h"

using namespace zandrel;
namespace fs = std::filesystem;

namespace {

std::string repeat(const std::string& part, int times) {
  std::string out;
  out.reserve(part.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// A chain of `depth` folders named "d" below `root`, made relative to descriptors.
void make_chain(const fs::path& root, int depth) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth; ++i) {
    ::mkdirat(fd, "d", 0755);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  int file = ::openat(fd, "f.txt", O_WRONLY | O_CREAT, 0644);
  ::close(file);
  ::close(fd);
}

void report(const char* shape, int components, const fs::path& root, const std::string& path) {
  std::string outcome;
  double ms = bench::median_ms(5, [&] {
    auto at = resolve_beneath(root, path);
    outcome = at ? "resolved" : at.error();
  });
  std::printf("  %-34s %7d components %9.2f ms  (%s)\n", shape, components, ms, outcome.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int soak_ms = argc > 1 ? std::atoi(argv[1]) : 3000;
  testing::TempDir dir;
  make_chain(dir.path(), 30000);
  fs::create_directory_symlink("d", dir / "l");  // a link at the top: the rest is walked by hand
  fs::create_directory_symlink(".", dir / "self");
  testing::write_file(dir / "f.txt", "top\n");

  std::printf("resolve_beneath, median of 5:\n");
  report("plain, folders that exist", 1000, dir.path(), repeat("d/", 999) + "f.txt");
  for (int n : {1000, 10000, 30000}) report("link, then folders that exist", n, dir.path(), "l/" + repeat("d/", n - 2) + "f.txt");
  for (int n : {10000, 30000, 100000}) report("\".\" parts", n, dir.path(), repeat("./", n - 1) + "f.txt");
  for (int n : {10000, 30000, 100000}) report("missing tail", n, dir.path(), repeat("m/", n - 1) + "f.txt");
  for (int n : {10000, 100000}) report("a link to its own folder, repeated", n, dir.path(), repeat("self/", n - 1) + "f.txt");

  std::printf("project_read's whole path handling (resolution, protected rule, display path), median of 5:\n");
  for (int n : {30001}) {
    std::string path = "l/" + repeat("d/", n - 2) + "f.txt", outcome;
    double ms = bench::median_ms(5, [&] {
      auto result = read_file_for_model(dir.path(), path);
      outcome = result ? "read" : result.error();
    });
    std::printf("  %-34s %7d components %9.2f ms  (%s)\n", "link, then folders that exist", n, ms, outcome.c_str());
  }
  for (int n : {100000}) {
    std::string path = repeat("./", n - 1) + "f.txt", outcome;
    double ms = bench::median_ms(5, [&] {
      auto result = read_file_for_model(dir.path(), path);
      outcome = result ? "read" : result.error();
    });
    std::printf("  %-34s %7d components %9.2f ms  (%s)\n", "\".\" parts", n, ms, outcome.c_str());
  }

  // The soak: reads and writes through a folder that another thread swaps with a link to a
  // sentinel folder outside, counting what reached the sentinel.
  testing::TempDir project, sentinel;
  testing::write_file(sentinel / "f.txt", "SENTINEL\n");
  testing::write_file(project / "d/f.txt", "inside\n");
  fs::create_directory_symlink(sentinel.path(), project / "swap");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    int root = ::open(project.path().c_str(), O_RDONLY | O_DIRECTORY);
    while (!stop.load(std::memory_order_relaxed)) ::renameat2(root, "d", root, "swap", RENAME_EXCHANGE);
    ::close(root);
  });
  long operations = 0, refused = 0, leaked = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(soak_ms);
  while (std::chrono::steady_clock::now() < until) {
    auto at = resolve_beneath(project.path(), "d/f.txt");
    ++operations;
    if (!at) {
      ++refused;
      continue;
    }
    if (auto bytes = read_beneath(*at); bytes && *bytes == "SENTINEL\n") ++leaked;
    auto target = resolve_beneath(project.path(), "d/f.txt");
    ++operations;
    if (!target || !write_beneath(*target, "inside\n")) ++refused;
  }
  stop = true;
  swapper.join();
  const bool sentinel_intact = testing::read_text(sentinel / "f.txt") == "SENTINEL\n" &&
                               std::distance(fs::directory_iterator(sentinel.path()), fs::directory_iterator()) == 1;
  std::printf("swap soak, %d ms: %ld operations, %ld refused or failed, %ld reads reached the sentinel, sentinel %s\n",
              soak_ms, operations, refused, leaked, sentinel_intact ? "untouched" : "CHANGED");
  testing::run_output("rm -rf '" + (dir / "d").string() + "'");  // deeper than remove_all reaches
  return 0;
}
