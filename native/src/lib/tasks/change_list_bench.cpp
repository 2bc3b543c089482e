// task_changes for one file of 100,000 lines with 1,000 scattered edits, next to
// `git diff --no-index --diff-algorithm=myers` on the same two files. Prints figures only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "commands/json.h"
#include "tasks/change_list.h"
#include "workspace/test_support.h"

using namespace zandrel;
using namespace zandrel::tasks;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr int kLines = 100'000;
  constexpr int kEdits = 1'000;
  std::mt19937 random(42);
  std::vector<std::string> lines;
  lines.reserve(kLines);
  for (int i = 0; i < kLines; ++i)
    lines.push_back("    value_" + std::to_string(i) + " = compute(" + std::to_string(random() % 1000) + ");\n");
  std::string old_text;
  for (const auto& l : lines) old_text += l;

  // 1,000 edits spread over the file: changed, inserted and deleted lines.
  std::vector<std::string> edited = lines;
  for (int e = kEdits - 1; e >= 0; --e) {
    std::size_t at = static_cast<std::size_t>(e) * (kLines / kEdits) + random() % (kLines / kEdits / 2);
    switch (e % 3) {
      case 0: edited[at] = "    changed_" + std::to_string(e) + "();\n"; break;
      case 1: edited.insert(edited.begin() + static_cast<long>(at), "    inserted_" + std::to_string(e) + "();\n"); break;
      default: edited.erase(edited.begin() + static_cast<long>(at));
    }
  }
  std::string new_text;
  for (const auto& l : edited) new_text += l;

  zandrel::testing::TempDir temp;  // removed on every way out
  const fs::path dir = temp.path();
  std::ofstream(dir / "old.txt", std::ios::binary) << old_text;
  std::ofstream(dir / "big.txt", std::ios::binary) << new_text;

  TaskCheckpoint task;
  task.id = "task-bench";
  task.root = dir;
  task.files["big.txt"] = Baseline{std::vector<std::uint8_t>(old_text.begin(), old_text.end()), std::string(64, '0')};

  std::vector<double> ours;
  std::size_t diff_size = 0, additions = 0, deletions = 0;
  for (int run = 0; run < 7; ++run) {
    auto start = Clock::now();
    auto changes = task_file_changes(task);
    std::string text = json_text(to_json(changes));
    ours.push_back(ms_since(start));
    diff_size = changes.at(0).diff.size();
    additions = changes[0].additions;
    deletions = changes[0].deletions;
  }

  std::vector<double> git;
  std::string command = "cd '" + dir.string() +
                        "' && git diff --no-index --no-color --diff-algorithm=myers old.txt big.txt > git.diff";
  for (int run = 0; run < 7; ++run) {
    auto start = Clock::now();
    int rc = std::system(command.c_str());
    git.push_back(ms_since(start));
    if (rc == -1) return 1;
  }
  std::error_code ec;
  auto git_size = fs::file_size(dir / "git.diff", ec);

  std::printf("task_changes, one file of %d lines with %d scattered edits\n", kLines, kEdits);
  std::printf("  ours (read + Myers diff + unified text + JSON): median %.1f ms, best %.1f ms\n", median(ours),
              *std::min_element(ours.begin(), ours.end()));
  std::printf("    +%zu -%zu, diff %zu bytes\n", additions, deletions, diff_size);
  std::printf("  git diff --no-index --diff-algorithm=myers (process included): median %.1f ms, best %.1f ms, diff %ju bytes\n",
              median(git), *std::min_element(git.begin(), git.end()), static_cast<std::uintmax_t>(git_size));
  std::printf("  ratio ours/git (median): %.2f\n", median(ours) / median(git));

  // Every line's terminator changed (LF to CRLF): no line in common.
  std::string crlf_text;
  for (auto line : lines) {
    line.insert(line.size() - 1, "\r");
    crlf_text += line;
  }
  std::ofstream(dir / "big.txt", std::ios::binary | std::ios::trunc) << crlf_text;
  std::vector<double> crlf;
  for (int run = 0; run < 5; ++run) {
    auto start = Clock::now();
    auto changes = task_file_changes(task);
    std::string text = json_text(to_json(changes));
    crlf.push_back(ms_since(start));
  }
  std::printf("task_changes, the same file with every line terminator changed to CRLF: median %.1f ms\n", median(crlf));
  return 0;
}
