// The cost of a file's first touch in a task that already holds N keys (N = 500, 2,000, 8,000),
// plus four keys 20,000 folders deep: the baseline decision (resolving the new key, looking up a
// key that reached the same file, recording it) must not grow with N. The manifest write that
// follows each first touch stores every baseline, so it is shown apart, with the record of what the
// task did beside it. Prints figures only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

constexpr int kSizes[] = {500, 2000, 8000};
constexpr int kMeasured = 50;

// The key of the project's i-th small file.
std::string file_key(int i) { return "src/m" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".ts"; }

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
  for (int i = 0; i < kSizes[2] + kMeasured; ++i) {
    zandrel::testing::write_file(root / file_key(i), "export const v = " + std::to_string(i) + ";\n");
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
    for (int i = 0; i < n; ++i) touch(task, file_key(i));
    auto new_key = [](int i) { return file_key(kSizes[2] + i); };
    bool ok = true;
    int next = 0;
    const double decide = bench::median_ms(kMeasured, [&] { ok = touch(task, new_key(next++)) && ok; });
    // Other spellings of the files just touched: each finds the earlier key by lookup.
    next = 0;
    const double spelled = bench::median_ms(kMeasured, [&] { ok = touch(task, "./" + new_key(next++)) && ok; });
    const double manifest = bench::median_ms(5, [&] { ok = write_manifest(app, task).has_value() && ok; });
    const double record = bench::median_ms(5, [&] { ok = write_change_record(app, task).has_value() && ok; });
    if (!ok) {
      std::printf("N = %d: a first touch or the manifest write failed\n", n);
      return 1;
    }
    std::printf("  N = %5d: baseline decision %.3f ms, another spelling of a held file %.3f ms; "
                "manifest write %.1f ms, of which the record of changes %.1f ms\n",
                n, decide, spelled, manifest, record);
  }
  // Too deep for a recursive removal by path.
  for (int i = 0; i < 4; ++i) zandrel::bench::run_quiet({"rm", "-rf", (root / ("deep" + std::to_string(i))).string()});
  return 0;
}
