// The cost of a file's first touch in a task that already holds N keys (N = 500, 2,000, 8,000),
// plus four keys 20,000 folders deep: the baseline decision (resolving the new key, looking up a
// key that reached the same file, recording it) must not grow with N. The manifest write that
// follows each first touch stores every baseline, so it is shown apart. Prints figures only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/test_support.h"
#include "tasks/guarded_edits.h"
#include "tasks/manifest.h"
#include "tasks/task_record.h"
#include "workspace/beneath.h"
#include "workspace/bench_support.h"
#include "workspace/test_support.h"

using namespace zandrel;
using namespace zandrel::tasks;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A first touch as the edit pipeline makes it: resolve, read, record.
bool touch(TaskCheckpoint& task, const std::string& key) {
  auto full = resolve_beneath(task.root, key);
  if (!full) return false;
  return record_first_touch(task, key, *full, read_beneath(*full)).has_value();
}

// Folders `depth` deep below `base`, made relative to each other's descriptors.
std::string make_deep(const fs::path& base, int depth) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  std::string path;
  for (int i = 0; i < depth; ++i) {
    ::mkdirat(fd, "d", 0755);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    path += "d/";
  }
  ::close(fd);
  return path;
}

}  // namespace

int main() {
  zandrel::testing::TempDir project_dir, data_dir;
  const fs::path root = fs::canonical(project_dir.path());
  zandrel::testing::TestApp app;
  app.data_dir = data_dir.path();
  const int kSizes[] = {500, 2000, 8000};
  const int kMeasured = 50;
  for (int i = 0; i < kSizes[2] + kMeasured; ++i) {
    std::string name = "src/m" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".ts";
    zandrel::testing::write_file(root / name, "export const v = " + std::to_string(i) + ";\n");
  }
  std::vector<std::string> deep_keys;
  for (int i = 0; i < 4; ++i) {
    fs::create_directories(root / ("deep" + std::to_string(i)));
    deep_keys.push_back("deep" + std::to_string(i) + "/" + make_deep(root / ("deep" + std::to_string(i)), 20000) +
                        "f.txt");
  }

  std::printf("first touch with N keys held (median of %d new files):\n", kMeasured);
  for (int n : kSizes) {
    TaskCheckpoint task{"task-bench-" + std::to_string(n), root, {}, "2026-12-17T05:40:00.123+00:00"};
    for (const auto& key : deep_keys) touch(task, key);
    for (int i = 0; i < n; ++i) touch(task, "src/m" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".ts");
    // Other spellings of held files: each finds the earlier key by lookup.
    std::vector<double> decide, spelled, manifest;
    for (int i = 0; i < kMeasured; ++i) {
      const int file = kSizes[2] + i;
      std::string key = "src/m" + std::to_string(file / 100) + "/f" + std::to_string(file) + ".ts";
      auto start = Clock::now();
      bool ok = touch(task, key);
      decide.push_back(ms_since(start));
      start = Clock::now();
      ok = touch(task, "./" + key) && ok;
      spelled.push_back(ms_since(start));
      if (!ok) {
        std::printf("N = %d: a first touch failed\n", n);
        return 1;
      }
      if (i < 5) {
        start = Clock::now();
        if (!write_manifest(app, task)) {
          std::printf("N = %d: the manifest write failed\n", n);
          return 1;
        }
        manifest.push_back(ms_since(start));
      }
    }
    std::printf("  N = %5d: baseline decision %.3f ms, another spelling of a held file %.3f ms; "
                "manifest write %.1f ms\n",
                n, median(decide), median(spelled), median(manifest));
  }
  // Too deep for a recursive removal by path.
  for (int i = 0; i < 4; ++i) zandrel::bench::run_quiet({"rm", "-rf", (root / ("deep" + std::to_string(i))).string()});
  return 0;
}
