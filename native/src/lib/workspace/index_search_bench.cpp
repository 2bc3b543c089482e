// project_index and project_search on a generated tree of a few thousand files, next to ripgrep
// on the same tree; search on generated text in many scripts (Unicode classes and word
// boundaries), and on a large real tree (a copy of system headers and library sources, or the
// folder given with --tree). Prints figures; asserts nothing.
//
// Rows of one long line beyond ASCII come first; --long-lines prints only those.
//
//   index_search_bench [FILES] [--tree PATH] [--long-lines]
#include <cstdio>
#include <random>
#include <string_view>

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

// Text in many scripts: Latin with accents, Cyrillic, Greek, CJK, combining marks, digits of other
// scripts, no-break and ideographic spaces, among ordinary ASCII lines.
void generate_unicode(const fs::path& root, int files) {
  std::mt19937 random(11);
  // Words near the ones sought, so that candidates need their boundaries checked; the words
  // themselves come only in a rare line.
  const char* lines[] = {
      "    let значение = вычислить(данные); // привет мирный свет",
      "    // des étés à Paris, la caféine et la naïveté",
      "    const δέλτας_τιμή = υπολογισμός(αλφα, βήτα);",
      "    東京タワーズの高さ\\u3000は３３３メートル",
      "    name = \"cafe\\u0301 au lait\" + x\\u00A0yz",
      "    let total = \\u0661\\u0662\\u0663\\u0664 + \\u0967\\u0968; // other digits",
      "    let value = compute(item, count); // plain ASCII line",
      "    return build(config, options); // another plain line",
  };
  // The escapes above as UTF-8.
  auto decode = [](std::string line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line.compare(i, 2, "\\u") == 0 && i + 6 <= line.size()) {
        unsigned c = static_cast<unsigned>(std::stoul(line.substr(i + 2, 4), nullptr, 16));
        if (c < 0x800) {
          out += static_cast<char>(0xC0 | (c >> 6));
        } else {
          out += static_cast<char>(0xE0 | (c >> 12));
          out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (c & 0x3F));
        i += 5;
      } else {
        out += line[i];
      }
    }
    return out;
  };
  std::vector<std::string> decoded;
  for (const char* line : lines) decoded.push_back(decode(line));
  for (int i = 0; i < files; ++i) {
    std::string text;
    int count = 40 + static_cast<int>(random() % 120);
    for (int l = 0; l < count; ++l) {
      // Mostly ASCII, as source files are; every fourth file holds the other scripts.
      std::size_t pick = i % 4 == 0 ? random() % decoded.size() : decoded.size() - 2 + random() % 2;
      text += decoded[pick] + " " + std::to_string(10000 + random() % 90000) + "\n";
      if (random() % 3000 == 0) text += decode("    привет мир, l'été, café, Δέλτα, タワー, x\\u00A0y, \\u0661\\u0662\\u0663\n");
    }
    testing::write_file(root / ("u" + std::to_string(i % 30)) / ("f" + std::to_string(i) + ".txt"), text);
  }
}

// A large real tree: copies of folders of system headers and library sources.
void copy_large_tree(const fs::path& root) {
  for (const char* source : {"/usr/include", "/usr/lib/python3", "/usr/share/perl", "/usr/share/i18n"}) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) continue;
    fs::path target = root / fs::path(source).relative_path().string();
    fs::create_directories(target.parent_path(), ec);
    bench::run_quiet({"cp", "-r", source, target.string()});
  }
}

void compare(const fs::path& root, const char* label, const char* query, int runs = 7) {
  std::vector<std::string> hits;
  search_project(root, query);
  double s = bench::median_ms(runs, [&] { hits = search_project(root, query); });
  // The search passes over files above 1,000,000 bytes, so ripgrep does too.
  double g = bench::median_ms(runs, [&] {
    bench::run_quiet({"rg", "-j1", "--hidden", "--max-filesize", "1000000", "-n", query, root.string()});
  });
  std::printf("project_search  %8.2f ms  (%3zu entries)  rg -j1 --hidden -n %-22s %8.2f ms   ratio %.2f  %s\n", s,
              hits.size(), query, g, s / g, label);
}

// One line of about `bytes` bytes: `unit` repeated, then `tail`.
std::string long_line(std::size_t bytes, std::string_view unit, std::string_view tail) {
  std::string line;
  while (line.size() + unit.size() + tail.size() <= bytes) line += unit;
  return line + std::string(tail) + "\n";
}

// Queries with word boundaries on one long line beyond ASCII, each at 10 KB, 100 KB and 1 MB (just
// under the size limit): nested repetitions, a long run of word characters before the only
// character beyond ASCII, matches at the end of the line, (?i). Goal: within 3x rg -j1, or under
// 1 s where rg is faster than that (and under 1 s where rg refuses the query).
void compare_long_lines() {
  struct Row {
    const char* query;
    const char* unit;
    const char* tail;
  } rows[] = {
      {"(\\w+)*\xC3\xA9\\b", "a", "\xC3\xA9" "b"},            // no match
      {"(\\w+)*\xC3\xA9\\b", "a", "\xC3\xA9"},                // a match at the end
      {"(?i)\\b(\\w+)*\xC3\xA9\\b", "a", "\xC3\xA9" "b"},
      {"(?i)\\b(\\w+)*\xC3\x89\\b", "a", "\xC3\xA9"},
      {"(?:\\w+\\w+)+\\b\xC3\xA9", "a", "\xC3\xA9"},
      {"(?:\\w+\\w+)+\\B\xC3\xA9$", "a", "\xC3\xA9"},
      {"\\b(\\w+\\s?)+\\b\xC3\xA9\\d", "ab ", "\xC3\xA9"},
      {"(?i)\\b(?:\\w+\\W?)*\\bX\\b", "\xC3\xA9t\xC3\xA9 ", "x"},
      {"\\b\\w{1,1000}\\b\\d", "\xC3\xA9", ""},
      {"\\b\\w{1,100}\\b\\d", "\xC3\xA9", ""},
      {"(?i)\\b\\w{1,100}\\b\\d", "\xD0\xB6", "1"},
      // \w inside a class makes a large program, which is slow to find a match's place in.
      {"\\b[\\w]{1,100}\\b\\d", "\xC3\xA9", "1"},
      {"[\\w]{1,100}\\d", "\xC3\xA9", "1"},
      {"\\b[\\w-]{1,100}\\b\\d", "\xC3\xA9", "1"},
  };
  std::printf("long lines: one line of each size; goal: within 3x rg -j1, or under 1 s where rg is faster than that\n");
  int failed = 0;
  for (std::size_t bytes : {std::size_t{10'000}, std::size_t{100'000}, std::size_t{MAX_SEARCH_FILE_BYTES - 1}}) {
    for (const auto& row : rows) {
      testing::TempDir dir;
      testing::write_file(dir.path() / "line.txt", long_line(bytes, row.unit, row.tail));
      const int runs = 3;
      std::vector<std::string> hits;
      double ours = bench::median_ms(runs, [&] { hits = search_project(dir.path(), row.query); });
      std::vector<std::string> rg = {"rg", "-j1", "--no-config", "--no-ignore", "-n", "-e", row.query, dir.path().string()};
      int status = bench::run_quiet_status(rg);
      bool refused = status != 0 && status != 1;
      double theirs = refused ? 0 : bench::median_ms(runs, [&] { bench::run_quiet(rg); });
      bool met = refused ? ours < 1000 : ours <= std::max(3 * theirs, 1000.0);
      failed += !met;
      if (refused)
        std::printf("long line %7zu B  %-34s %9.2f ms  (%zu entries)  rg refuses the query          %s\n", bytes,
                    row.query, ours, hits.size(), met ? "met" : "MISSED");
      else
        std::printf("long line %7zu B  %-34s %9.2f ms  (%zu entries)  rg -j1 %8.2f ms  ratio %6.2f  %s\n", bytes,
                    row.query, ours, hits.size(), theirs, ours / theirs, met ? "met" : "MISSED");
    }
  }
  std::printf("long lines: %d of %zu rows missed their goal\n", failed, 3 * std::size(rows));
}

}  // namespace

int main(int argc, char** argv) {
  int files = 5000;
  std::string tree;
  bool long_lines_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--tree" && i + 1 < argc) tree = argv[++i];
    else if (std::string_view(argv[i]) == "--long-lines") long_lines_only = true;
    else files = std::atoi(argv[i]);
  }
  compare_long_lines();
  if (long_lines_only) return 0;
  testing::TempDir dir;
  const fs::path root = dir.path();
  generate(root, files);
  std::printf("tree: %d generated files under %s (+1000 ignored or skipped)\n", files, root.c_str());

  compare_index(root, "");
  testing::TempDir ignoring;
  generate(ignoring.path(), files);
  testing::write_file(ignoring.path() / ".gitignore", large_gitignore());
  compare_index(ignoring.path(), "(302-line .gitignore)");

  for (const char* query : {"needle_marker", "fn handler_[0-9]{3}\\("}) compare(root, "", query);

  // Expressions whose classes also hold the line break, on one file of about 1 MB.
  testing::TempDir one;
  generate_one_file(one.path());
  std::printf("one file: %s/one.txt (%ju bytes)\n", one.path().c_str(),
              static_cast<std::uintmax_t>(fs::file_size(one.path() / "one.txt")));
  for (const char* query : {"a\\D*#", "(?s)a.*#", "a[\\s\\S]*#", "a[^x]*#", "data\\W+nothing", "\\w+_\\d{6}", "\\s#\\s\\w+",
                            "^\\s+a\\D*#", "\\w{100}", "\\w{300}", "(?-u)\\w{300}", "\\b\\w{3,20}\\b\\s#"})
    compare(one.path(), "(one file)", query);

  // A query with large Unicode classes on a small file of ASCII text: what its compilation costs.
  testing::TempDir small;
  testing::write_file(small.path() / "three.txt", "one line\nanother line\nthird line\n");
  for (const char* query : {"\\w{300}", "\\b\\w{300}\\b"}) compare(small.path(), "(three lines)", query);

  // Unicode classes and word boundaries on text in many scripts.
  testing::TempDir unicode;
  generate_unicode(unicode.path(), files);
  bench::run_quiet({"rg", "--files", "-j1", unicode.path().string()});
  std::printf("unicode tree: %d generated files, a quarter of them in many scripts\n", files);
  for (const char* query : {"\\bмир\\b", "\\bété\\b", "caf\\w\\b", "caf\\Bé", "(?i)\\bδέλτα\\b", "\\bタワー\\b", "\\b\\w+\\b, \\bタワー",
                            "\\bcafe\\b", "\\b\\d{3}\\b", "x\\sy\\b", "(?-u)\\bcafe\\b", "(?i)\\bword\\b"})
    compare(unicode.path(), "(unicode)", query);

  // Queries without a required literal, and others, on a large real tree.
  testing::TempDir copied;
  fs::path large = tree.empty() ? copied.path() : fs::path(tree);
  if (tree.empty()) copy_large_tree(large);
  std::uintmax_t count = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(large, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    count += it->is_regular_file(ec);
  scan_project_index(large);
  bench::run_quiet({"rg", "--files", "--hidden", "-j1", large.string()});
  std::printf("large tree: %s (%ju files)\n", large.c_str(), count);
  for (const char* query : {"(?i)\\bword\\b", "\\d{4}-\\d{2}", "(?i)\\bzebra\\b", "\\d{4}-\\d{2}-\\d{2}T",
                            "[A-Z]{12}_[0-9]{3}", "\\bxyzzy\\b", "PyUnicode_FromFormatV"})
    compare(large, "(large tree)", query, 5);
  return 0;
}
