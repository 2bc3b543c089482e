// Manifest write time: a task with 1,000 small baselines, and one with a 50 MB baseline.
// Prints figures only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/app_handle.h"
#include "tasks/manifest.h"
#include "workspace/content_hash.h"
#include "workspace/test_support.h"

using namespace zandrel;
using namespace zandrel::tasks;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Application whose data folder is the temporary directory; write_manifest reaches the app only
// through app_data_dir, so the other overrides return nothing.
class BenchApp : public AppHandle {
 public:
  explicit BenchApp(fs::path dir) : dir_(std::move(dir)) {}
  std::expected<fs::path, std::string> app_data_dir() const override { return dir_; }
  std::optional<fs::path> pick_folder() override { return std::nullopt; }
  std::shared_ptr<ChannelSink> channel(std::uint32_t) override { return nullptr; }

 private:
  fs::path dir_;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times whole writes, then one serialisation and one read back on their own. After sorting, the
// median is times[size / 2]: the fifth of nine runs, or the second of three. A failed write prints
// its error and ends this measurement.
void measure(const char* label, const BenchApp& app, const TaskCheckpoint& task, int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto written = write_manifest(app, task);
    times.push_back(ms_since(start));
    if (!written) {
      std::printf("%s: failed: %s\n", label, written.error().c_str());
      return;
    }
  }
  std::sort(times.begin(), times.end());
  // The file left by the last run gives the manifest size.
  auto size = fs::file_size(*checkpoint_dir(app, task.id) / kManifestFile);
  std::printf("%s: median %.1f ms, best %.1f ms, manifest %.1f MB\n", label, times[times.size() / 2], times.front(),
              static_cast<double>(size) / 1e6);

  auto bytes_start = Clock::now();
  auto bytes = serialize_task_checkpoint(task);
  double serialize_ms = ms_since(bytes_start);
  std::printf("  of which serialising: %.1f ms\n", serialize_ms);
  auto read_start = Clock::now();
  auto back = deserialize_task_checkpoint(*bytes);
  std::printf("  reading it back (undo): %.1f ms%s\n", ms_since(read_start), back ? "" : " FAILED");
}

}  // namespace

int main() {
  zandrel::testing::TempDir temp;  // removed on every way out
  const fs::path dir = temp.path();
  BenchApp app(dir);
  // A fixed seed makes the contents, and so the figures, comparable from one run of the program to
  // the next.
  std::mt19937 random(1);

  TaskCheckpoint small{"task-small", "/home/user/project", {}, "2026-12-17T05:40:00.123+00:00"};
  for (int i = 0; i < 1000; ++i) {
    std::string content = "export const value" + std::to_string(i) + " = " + std::to_string(random()) + ";\n";
    // Each file is a short line plus 0 to 1,499 'x' chars, about 750 on average, which gives the
    // stated 0.8 KB.
    content.append(static_cast<std::size_t>(random() % 1500), 'x');
    small.files["src/module_" + std::to_string(i) + ".ts"] =
        Baseline{std::vector<std::uint8_t>(content.begin(), content.end()), hash_bytes(content)};
  }
  measure("1,000 small baselines (about 0.8 KB each)", app, small, 9);

  TaskCheckpoint large{"task-large", "/home/user/project", {}, "2026-12-17T05:40:00.123+00:00"};
  // Random bytes take about 3.57 manifest chars each: the digits of 0 to 255 average 658/256, plus
  // a comma. So the 50 MB baseline makes a manifest of about 178 MB.
  std::vector<std::uint8_t> big(50 * 1000 * 1000);
  for (auto& b : big) b = static_cast<std::uint8_t>(random());
  large.files["assets/big.bin"] = Baseline{std::move(big), std::string(64, 'a')};
  measure("one 50 MB baseline", app, large, 3);

  return 0;
}
