// task_changes for one file of 100,000 and 1,000,000 lines in four shapes of change, each next to
// `git diff --no-index --diff-algorithm=myers` on the same two files, with the ratio of the two
// medians; then whether GNU patch turns the old file into the new one with our diff. Prints
// figures only.
//
//   change_list_bench                 every shape at both sizes
//   change_list_bench LINES [SHAPE]   one size, and one shape of: few sparse move rewrite crlf
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "commands/json.h"
#include "tasks/change_list.h"
#include "tasks/first_touch.h"
#include "workspace/test_support.h"

using namespace zandrel;
using namespace zandrel::tasks;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using Lines = std::vector<std::string>;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Text shaped like code: mostly lines of their own, with closing braces and blank lines that
// recur throughout at the given periods.
Lines code_lines(std::size_t count, unsigned seed, const std::string& word, std::size_t brace_every,
                 std::size_t blank_every) {
  std::mt19937 random(seed);
  Lines lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i % brace_every == brace_every - 1) lines.push_back("    }\n");
    else if (i % blank_every == 0) lines.push_back("\n");
    else lines.push_back("    " + word + "_" + std::to_string(i) + " = compute(" + std::to_string(random() % 1000) + ");\n");
  }
  return lines;
}

// `edits` changed, inserted and deleted lines spread evenly over the text.
Lines scattered_edits(Lines lines, std::size_t edits, unsigned seed) {
  std::mt19937 random(seed);
  const std::size_t stride = lines.size() / edits;
  for (std::size_t e = edits; e-- > 0;) {
    std::size_t at = e * stride + random() % (stride / 2 + 1);
    switch (e % 3) {
      case 0: lines[at] = "    changed_" + std::to_string(e) + "();\n"; break;
      case 1: lines.insert(lines.begin() + static_cast<long>(at), "    inserted_" + std::to_string(e) + "();\n"); break;
      default: lines.erase(lines.begin() + static_cast<long>(at));
    }
  }
  return lines;
}

// A tenth of the text, from a tenth of the way in, moved to seven tenths of the way.
Lines moved_block(const Lines& lines) {
  const std::size_t n = lines.size();
  Lines block(lines.begin() + static_cast<long>(n / 10), lines.begin() + static_cast<long>(n / 5));
  Lines rest(lines.begin(), lines.begin() + static_cast<long>(n / 10));
  rest.insert(rest.end(), lines.begin() + static_cast<long>(n / 5), lines.end());
  rest.insert(rest.begin() + static_cast<long>(n * 7 / 10), block.begin(), block.end());
  return rest;
}

std::string joined(const Lines& lines) {
  std::string text;
  for (const auto& l : lines) text += l;
  return text;
}

struct Counts {
  std::size_t additions = 0, deletions = 0;
};

Counts counted(const fs::path& diff) {
  Counts counts;
  std::ifstream in(diff, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("+++ ") || line.starts_with("--- ")) continue;
    if (line.starts_with("+")) ++counts.additions;
    if (line.starts_with("-")) ++counts.deletions;
  }
  return counts;
}

void run_shape(const fs::path& dir, const std::string& shape, const std::string& old_text, const std::string& new_text,
               std::size_t lines, int runs) {
  std::ofstream(dir / "old.txt", std::ios::binary | std::ios::trunc) << old_text;
  std::ofstream(dir / "big.txt", std::ios::binary | std::ios::trunc) << new_text;

  TaskCheckpoint task;
  task.id = "task-bench";
  task.root = dir;
  task.files["big.txt"] = Baseline{std::vector<std::uint8_t>(old_text.begin(), old_text.end()), std::string(64, '0')};
  // The change list reads a key's content at the place of its first touch.
  auto place = resolve_beneath(dir, "big.txt");
  if (!place) {
    std::fprintf(stderr, "%s\n", place.error().c_str());
    std::exit(1);
  }
  remember_touch(task, "big.txt", first_touch_of(dir, "big.txt", *place));

  std::vector<double> ours;
  FileChange change;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto changes = task_file_changes(task);
    std::string text = json_text(to_json(changes));
    ours.push_back(ms_since(start));
    change = std::move(changes.at(0));
  }

  std::vector<double> git;
  const std::string in_dir = "cd '" + dir.string() + "' && ";
  const std::string command = in_dir + "git diff --no-index --no-color --diff-algorithm=myers old.txt big.txt > git.diff";
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    int rc = std::system(command.c_str());
    git.push_back(ms_since(start));
    if (rc == -1) std::exit(1);
  }
  const Counts git_counts = counted(dir / "git.diff");

  std::ofstream(dir / "ours.diff", std::ios::binary | std::ios::trunc) << change.diff;
  fs::remove(dir / "patched.txt");
  const bool applies =
      std::system((in_dir + "patch --binary --force --silent -o patched.txt old.txt ours.diff > /dev/null 2>&1").c_str()) == 0 &&
      testing::read_text(dir / "patched.txt") == new_text;

  std::printf("%-8s %9zu  ours %9.1f ms (best %9.1f)  git %8.1f ms  ratio %5.2f  ours +%zu -%zu, git +%zu -%zu  %s\n",
              shape.c_str(), lines, median(ours), *std::min_element(ours.begin(), ours.end()), median(git),
              median(ours) / median(git), change.additions, change.deletions, git_counts.additions,
              git_counts.deletions, applies ? "patch applies" : "PATCH FAILS");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {100'000, 1'000'000};
  std::string only;
  if (argc > 1) sizes = {static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10))};
  if (argc > 2) only = argv[2];

  zandrel::testing::TempDir temp;  // removed on every way out
  std::printf("task_changes (read + diff + unified text + JSON) beside git diff --no-index --diff-algorithm=myers\n"
              "(process included); medians of 5 runs (3 at a million lines); ratio = ours / git\n");
  for (std::size_t n : sizes) {
    const Lines lines = code_lines(n, 42, "value", 9, 13);
    const std::string old_text = joined(lines);
    const int runs = n >= 1'000'000 ? 3 : 5;
    const std::vector<std::pair<std::string, std::function<Lines()>>> shapes = {
        {"few", [&] { return scattered_edits(lines, 10, 1); }},
        {"sparse", [&] { return scattered_edits(lines, n / 100, 2); }},
        {"move", [&] { return moved_block(lines); }},
        // Every line rewritten; the braces and blank lines recur at other places.
        {"rewrite", [&] { return code_lines(n, 43, "result", 7, 11); }},
        // Every terminator changed: no line in common.
        {"crlf", [&] {
           Lines crlf = lines;
           for (auto& line : crlf) line.insert(line.size() - 1, "\r");
           return crlf;
         }},
    };
    for (const auto& [name, make] : shapes)
      if (only.empty() || only == name) run_shape(temp.path(), name, old_text, joined(make()), n, runs);
  }
  return 0;
}
