// project_index and project_search on a generated tree of a few thousand files, next to ripgrep
// on the same tree. Prints figures; asserts nothing.
#include <cstdio>
#include <random>

#include "workspace/bench_support.h"
#include "workspace/index.h"
#include "workspace/search.h"
#include "workspace/test_support.h"

using namespace zandrel;
namespace fs = std::filesystem;

namespace {

void generate(const fs::path& root, int files) {
  std::mt19937 random(42);
  const char* exts[] = {"ts", "tsx", "rs", "py", "go", "md", "json", "c", "h", "txt"};
  std::system(("git init -q " + root.string()).c_str());
  testing::write_file(root / ".gitignore", "*.log\ngenerated/\n/tmp-*\n");
  for (int i = 0; i < files; ++i) {
    std::string dir = "pkg" + std::to_string(i % 40) + "/mod" + std::to_string(i % 7) + "/sub" + std::to_string(i % 3);
    std::string name = "file" + std::to_string(i) + "." + exts[random() % 10];
    std::string text;
    int lines = 40 + static_cast<int>(random() % 120);
    for (int l = 0; l < lines; ++l) {
      text += "    let value_" + std::to_string(random() % 100000) + " = compute(item, " + std::to_string(l) +
              "); // some ordinary code text here\n";
      if (random() % 4000 == 0) text += "    needle_marker(" + std::to_string(l) + ");\n";
      if (random() % 3000 == 0) text += "fn handler_" + std::to_string(100 + random() % 900) + "(req) {\n";
    }
    testing::write_file(root / dir / name, text);
  }
  // Ignored and skipped material that neither tool should read.
  for (int i = 0; i < 500; ++i) {
    testing::write_file(root / ("node_modules/dep" + std::to_string(i % 20)) / ("i" + std::to_string(i) + ".js"), "x\n");
    testing::write_file(root / "generated" / ("g" + std::to_string(i) + ".ts"), "needle_marker\n");
  }
}

// A .gitignore of 302 lines such as large projects keep: names, extensions, folders, path
// patterns and a few exceptions, nearly none of which match the generated files.
std::string large_gitignore() {
  std::string text = "*.log\ngenerated/\n/tmp-*\n";
  for (int i = 0; i < 90; ++i) text += "artifact_" + std::to_string(i) + ".bin\n";
  for (int i = 0; i < 80; ++i) text += "*.ext" + std::to_string(i) + "\n";
  for (int i = 0; i < 50; ++i) text += "outdir" + std::to_string(i) + "/\n";
  for (int i = 0; i < 40; ++i) text += "**/gen" + std::to_string(i) + "/*.out\n";
  for (int i = 0; i < 20; ++i) text += "/top-level-" + std::to_string(i) + "\n";
  for (int i = 0; i < 10; ++i) text += "cache-" + std::to_string(i) + "-*\n";
  for (int i = 0; i < 9; ++i) text += "!artifact_" + std::to_string(i) + ".bin\n";
  return text;
}

void compare_index(const fs::path& root, const char* label) {
  const int runs = 7;
  const std::string r = root.string();
  scan_project_index(root);
  bench::run_quiet({"rg", "--files", "--hidden", "-j1", r});
  ProjectIndex index;
  double ours = bench::median_ms(runs, [&] { index = scan_project_index(root); });
  double rg = bench::median_ms(runs, [&] { bench::run_quiet({"rg", "--files", "--hidden", "-j1", r}); });
  std::printf("project_index   %8.2f ms  (fileCount %llu)   rg --files --hidden -j1 %8.2f ms   ratio %.2f  %s\n", ours,
              static_cast<unsigned long long>(index.file_count), rg, ours / rg, label);
}

// One file just under the search's size limit, of ordinary lines that hold many "a" and a "#"
// only now and then (a few dozen lines match): an expression that could run on over line ends finds a possible start on
// nearly every line.
void generate_one_file(const fs::path& root) {
  std::mt19937 random(7);
  std::string text;
  while (text.size() < MAX_SEARCH_FILE_BYTES - 200) {
    text += "    let value_" + std::to_string(random() % 100000) + " = compute(data, item); // a plain line of text\n";
    if (random() % 500 == 0) text += "    a_flag = true # set by hand\n";
  }
  testing::write_file(root / "one.txt", text);
}

void compare(const fs::path& root, const char* label, const char* query) {
  const int runs = 7;
  std::vector<std::string> hits;
  search_project(root, query);
  double s = bench::median_ms(runs, [&] { hits = search_project(root, query); });
  double g = bench::median_ms(runs, [&] { bench::run_quiet({"rg", "-j1", "--hidden", "-n", query, root.string()}); });
  std::printf("project_search  %8.2f ms  (%zu entries)  rg -j1 --hidden -n %-22s %8.2f ms   ratio %.2f  %s\n", s,
              hits.size(), query, g, s / g, label);
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : 5000;
  testing::TempDir dir;
  const fs::path root = dir.path();
  generate(root, files);
  std::printf("tree: %d generated files under %s (+1000 ignored or skipped)\n", files, root.c_str());

  compare_index(root, "");
  testing::TempDir large;
  generate(large.path(), files);
  testing::write_file(large.path() / ".gitignore", large_gitignore());
  compare_index(large.path(), "(302-line .gitignore)");

  for (const char* query : {"needle_marker", "fn handler_[0-9]{3}\\("}) compare(root, "", query);

  // Expressions whose classes also hold the line break, on one file of about 1 MB.
  testing::TempDir one;
  generate_one_file(one.path());
  std::printf("one file: %s/one.txt (%ju bytes)\n", one.path().c_str(),
              static_cast<std::uintmax_t>(fs::file_size(one.path() / "one.txt")));
  for (const char* query : {"a\\D*#", "(?s)a.*#", "a[\\s\\S]*#", "a[^x]*#", "data\\W+nothing", "\\w+_\\d{6}", "\\s#\\s\\w+",
                            "^\\s+a\\D*#", "\\w{100}", "\\w{300}", "(?-u)\\w{300}", "\\b\\w{3,20}\\b\\s#"})
    compare(one.path(), "(one file)", query);
  return 0;
}
