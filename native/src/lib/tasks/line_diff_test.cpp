/*
 * Tests for split_lines, diff_lines and unified_line_diff. Exact outputs are checked on small
 * texts, script length against a longest-common-subsequence table, and search steps (through
 * DiffCost) on large rewrites. Random texts and random edits are round-tripped, either through GNU
 * patch (skipped when it cannot be run) or through apply_diff below. The helpers build random
 * texts, mutate them, make code-like line lists and move blocks of lines.
 */
#include "tasks/line_diff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

#include "workspace/test_support.h"

namespace zandrel::tasks {
namespace {
namespace fs = std::filesystem;

// A "\r" followed by "\n" makes one terminator, while a lone "\r" ends a line of its own. An empty
// text gives no lines, and a last line without a terminator is still returned.
TEST(SplitLines, KeepsEveryKindOfTerminator) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a\n"}},
      {"a\r\nb\rc\n\nd", {"a\r\n", "b\r", "c\n", "\n", "d"}},
      {"\r\r\n\n", {"\r", "\r\n", "\n"}},
  };
  for (const auto& c : cases) {
    auto lines = split_lines(c.text);
    // The views point into c.text, which lives through the loop body; copying them into strings
    // lets the result be compared with the expected lines.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines);
  }
}

// With the default context of 3, an equal run longer than 6 lines between two changes splits the
// hunk. So a gap of 6 stays in one hunk and a gap of 7 gives two, each keeping 3 lines of context.
// An empty side prints its range as "0,0", since a zero-length range shows its start unchanged
// rather than plus one.
TEST(UnifiedLineDiff, ExactTexts) {
  struct Case {
    const char* name;
    std::string old_text, new_text;
    std::size_t additions, deletions;
    std::string diff;
  } cases[] = {
      {"unchanged", "a\nb\n", "a\nb\n", 0, 0, ""},
      {"both empty", "", "", 0, 0, ""},
      {"added file", "", "one\ntwo\nthree\n", 3, 0, "--- a/f\n+++ b/f\n@@ -0,0 +1,3 @@\n+one\n+two\n+three\n"},
      {"deleted file", "x\ny\n", "", 0, 2, "--- a/f\n+++ b/f\n@@ -1,2 +0,0 @@\n-x\n-y\n"},
      {"one line changed", "a\nb\nc\n", "a\nB\nc\n", 1, 1, "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"single-line ranges", "a\n", "b\n", 1, 1, "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n"},
      {"no newline at end", "a\nb", "a\nc", 1, 1,
       "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n"},
      {"newline added at end", "a", "a\n", 1, 1, "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
      {"terminators only", "a\nb\n", "a\r\nb\r\n", 2, 2, "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-a\n-b\n+a\r\n+b\r\n"},
      {"lone carriage returns", "a\rb\rc\r", "a\rX\rc\r", 1, 1, "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n a\r-b\r+X\r c\r"},
      {"insert in the middle keeps 3 lines of context", "1\n2\n3\n4\n5\n6\n7\n8\n", "1\n2\n3\n4\nnew\n5\n6\n7\n8\n", 1, 0,
       "--- a/f\n+++ b/f\n@@ -2,6 +2,7 @@\n 2\n 3\n 4\n+new\n 5\n 6\n 7\n"},
      // Changes 6 unchanged lines apart share one hunk; 7 apart make two.
      {"gap of 6 merges", "x\n1\n2\n3\n4\n5\n6\ny\n", "X\n1\n2\n3\n4\n5\n6\nY\n", 2, 2,
       "--- a/f\n+++ b/f\n@@ -1,8 +1,8 @@\n-x\n+X\n 1\n 2\n 3\n 4\n 5\n 6\n-y\n+Y\n"},
      {"gap of 7 splits", "x\n1\n2\n3\n4\n5\n6\n7\ny\n", "X\n1\n2\n3\n4\n5\n6\n7\nY\n", 2, 2,
       "--- a/f\n+++ b/f\n@@ -1,4 +1,4 @@\n-x\n+X\n 1\n 2\n 3\n@@ -6,4 +6,4 @@\n 5\n 6\n 7\n-y\n+Y\n"},
      {"insert at the start of a long file", "1\n2\n3\n4\n5\n", "0\n1\n2\n3\n4\n5\n", 1, 0,
       "--- a/f\n+++ b/f\n@@ -1,3 +1,4 @@\n+0\n 1\n 2\n 3\n"},
      {"whole file replaced", "a\nb\nc\n", "", 0, 3, "--- a/f\n+++ b/f\n@@ -1,3 +0,0 @@\n-a\n-b\n-c\n"},
  };
  for (const auto& c : cases) {
    auto diff = unified_line_diff(c.old_text, c.new_text, "a/f", "b/f");
    EXPECT_EQ(diff.additions, c.additions) << c.name;
    EXPECT_EQ(diff.deletions, c.deletions) << c.name;
    EXPECT_EQ(diff.unified, c.diff) << c.name;
  }
}

TEST(UnifiedLineDiff, CountsCoverTheWholeDiffNotOnlyHunks) {
  std::string old_text, new_text;
  for (int i = 0; i < 100; ++i) {
    old_text += "line " + std::to_string(i) + "\n";
    new_text += (i % 20 == 0 ? "changed " : "line ") + std::to_string(i) + "\n";
  }
  auto diff = unified_line_diff(old_text, new_text, "a/f", "b/f");
  EXPECT_EQ(diff.additions, 5u);
  EXPECT_EQ(diff.deletions, 5u);
}

// Each round has up to 29 one-letter lines from 4 letters, so no line reaches the 256 occurrences
// that mark a line as frequent. The search bound of 256 is never reached either, so the script
// must be a shortest one: na + nb - 2 * LCS edits.
TEST(DiffLines, IsMinimal) {
  // Myers finds a shortest edit script: compare with the LCS length by dynamic programming.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> a, b;
    int na = static_cast<int>(random() % 30), nb = static_cast<int>(random() % 30);
    for (int i = 0; i < na; ++i) a.push_back(std::string(1, static_cast<char>('a' + random() % 4)));
    for (int i = 0; i < nb; ++i) b.push_back(std::string(1, static_cast<char>('a' + random() % 4)));
    std::vector<std::string_view> va(a.begin(), a.end()), vb(b.begin(), b.end());
    std::vector<std::vector<int>> lcs(na + 1, std::vector<int>(nb + 1, 0));
    // lcs[i][j] is the LCS length of a[i..] and b[j..]. Filling i and j downward makes lcs[i +
    // 1][*] and lcs[i][j + 1] ready before they are read.
    for (int i = na - 1; i >= 0; --i)
      for (int j = nb - 1; j >= 0; --j)
        lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::size_t edits = 0;
    for (const auto& op : diff_lines(va, vb))
      if (op.kind != DiffOp::Equal) edits += op.length;
    EXPECT_EQ(edits, static_cast<std::size_t>(na + nb - 2 * lcs[0][0])) << round;
  }
}

// Applies a unified diff by our own reading of it (works for lone carriage returns too, which
// GNU patch cannot carry).
std::string apply_diff(const std::string& old_text, const std::string& diff) {
  // Copies old lines up to each hunk's start. It checks every context and deleted line against the
  // old text, appends the context and inserted lines, and after the last hunk copies the remaining
  // old lines.
  auto old_lines = split_lines(old_text);
  auto diff_lines_ = split_lines(diff);
  std::string out;
  std::size_t old_at = 0;
  // The first two diff lines are the "---" and "+++" headers.
  std::size_t i = 2;  // headers
  // A line without a terminator was printed with an added "\n" before the marker line, so when the
  // marker follows, that "\n" is dropped from the body.
  auto strip_marker = [&](std::string line, std::size_t next) {
    if (next < diff_lines_.size() && diff_lines_[next] == "\\ No newline at end of file\n") line.pop_back();
    return line;
  };
  while (i < diff_lines_.size()) {
    std::string header(diff_lines_[i++]);
    // A range printed without a comma has length 1, so both lengths default to 1 until a form with
    // a comma sets them.
    int old_start = 0, old_len = 1, new_start = 0, new_len = 1;
    // The four header forms are tried in turn: both lengths, only the old one, only the new one,
    // then neither.
    if (std::sscanf(header.c_str(), "@@ -%d,%d +%d,%d @@", &old_start, &old_len, &new_start, &new_len) != 4) {
      old_len = new_len = 1;
      if (std::sscanf(header.c_str(), "@@ -%d,%d +%d @@", &old_start, &old_len, &new_start) != 3 &&
          std::sscanf(header.c_str(), "@@ -%d +%d,%d @@", &old_start, &new_start, &new_len) != 3)
        std::sscanf(header.c_str(), "@@ -%d +%d @@", &old_start, &new_start);
    }
    // A zero-length old range prints the count of lines before it, for example "-0,0" for an
    // insert at the very start. Any other range prints its 1-based first line.
    std::size_t first = old_len == 0 ? static_cast<std::size_t>(old_start) : static_cast<std::size_t>(old_start - 1);
    while (old_at < first) out += old_lines[old_at++];
    // A hunk body runs to the next "@@" header or to the end; body lines begin with ' ', '-' or
    // '+', so none of them is taken for a header.
    while (i < diff_lines_.size() && diff_lines_[i].substr(0, 2) != "@@") {
      std::string_view line = diff_lines_[i++];
      // The marker line was already handled by strip_marker on the line before it.
      if (line == "\\ No newline at end of file\n") continue;
      std::string body = strip_marker(std::string(line.substr(1)), i);
      // Context and deleted lines use up one old line each; old_lines.at throws when the hunk runs
      // past the old text.
      if (line[0] == ' ' || line[0] == '-') {
        EXPECT_EQ(body, old_lines.at(old_at)) << "context mismatch";
        ++old_at;
      }
      if (line[0] == ' ' || line[0] == '+') out += body;
    }
  }
  while (old_at < old_lines.size()) out += old_lines[old_at++];
  return out;
}

// Up to 39 lines from 8 words, the empty word among them. The last line goes without a terminator
// about one time in three.
std::string random_text(std::mt19937& random, const std::vector<std::string>& terminators) {
  static const char* words[] = {"alpha", "beta", "gamma", "", "delta", "{", "}", "return x;"};
  std::string text;
  int lines = static_cast<int>(random() % 40);
  for (int i = 0; i < lines; ++i) {
    text += words[random() % 8];
    if (i + 1 < lines || random() % 3 != 0) text += terminators[random() % terminators.size()];
  }
  return text;
}

// Makes 0 to 5 random inserts, deletions or replacements, and one time in four replaces the whole
// text with a fresh random one.
std::string mutate(std::mt19937& random, const std::string& text, const std::vector<std::string>& terminators) {
  auto lines = split_lines(text);
  std::vector<std::string> out(lines.begin(), lines.end());
  int edits = static_cast<int>(random() % 6);
  for (int e = 0; e < edits; ++e) {
    // at ranges over 0..size, so inserts can go after the last line; a deletion or replacement at
    // size does nothing.
    std::size_t at = out.empty() ? 0 : random() % (out.size() + 1);
    switch (random() % 3) {
      case 0: out.insert(out.begin() + static_cast<long>(at), "inserted" + terminators[random() % terminators.size()]); break;
      case 1: if (at < out.size()) out.erase(out.begin() + static_cast<long>(at)); break;
      default: if (at < out.size()) out[at] = "changed" + terminators[random() % terminators.size()];
    }
  }
  std::string joined;
  for (const auto& l : out) joined += l;
  if (random() % 4 == 0) joined = random_text(random, terminators);
  return joined;
}

TEST(UnifiedLineDiff, GnuPatchTurnsTheOldTextIntoTheNewOne) {
  if (std::system("patch --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "GNU patch is not installed";
  testing::TempDir dir;
  std::mt19937 random(20261217);
  // "\n" is listed twice, so it is picked twice as often as "\r\n".
  const std::vector<std::string> terminators = {"\n", "\n", "\r\n"};
  int applied = 0;
  for (int round = 0; round < 400; ++round) {
    std::string old_text = random_text(random, terminators);
    std::string new_text = mutate(random, old_text, terminators);
    auto diff = unified_line_diff(old_text, new_text, "a/file.txt", "b/file.txt");
    // Equal texts must give an empty diff and are not applied.
    if (old_text == new_text) {
      EXPECT_TRUE(diff.unified.empty());
      continue;
    }
    testing::write_file(dir.path() / "old", old_text);
    testing::write_file(dir.path() / "diff", diff.unified);
    // Removing the previous round's output keeps a failed patch from leaving a stale file that
    // might still match.
    fs::remove(dir.path() / "out");
    std::string command = "cd '" + dir.path().string() +
                          "' && patch --binary --force --silent --posix -o out old diff > log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "round " << round << "\n" << diff.unified << testing::read_text(dir.path() / "log");
    ASSERT_EQ(testing::read_text(dir.path() / "out"), new_text) << "round " << round << "\n" << diff.unified;
    ++applied;
  }
  // Rounds with equal texts are skipped, so this checks that most of the 400 rounds really applied
  // a diff.
  EXPECT_GT(applied, 300);
}

// Text shaped like code: lines of their own, with braces and blank lines recurring throughout.
std::vector<std::string> code_lines(std::size_t count, unsigned seed, const std::string& word, std::size_t brace_every = 9,
                                    std::size_t blank_every = 13) {
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % brace_every == brace_every - 1) lines.push_back("}\n");
    else if (i % blank_every == 0) lines.push_back("\n");
    else lines.push_back(word + std::to_string(i) + "(" + std::to_string(random() % 100) + ");\n");
  }
  return lines;
}

// The `to` position counts within the list after the block is cut out, so it must lie in 0..size -
// count.
std::vector<std::string> moved(std::vector<std::string> lines, std::size_t from, std::size_t count, std::size_t to) {
  std::vector<std::string> block(lines.begin() + static_cast<long>(from), lines.begin() + static_cast<long>(from + count));
  lines.erase(lines.begin() + static_cast<long>(from), lines.begin() + static_cast<long>(from + count));
  lines.insert(lines.begin() + static_cast<long>(to), block.begin(), block.end());
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l;
  return text;
}

// The number of deleted and inserted lines, without the equal ones.
std::size_t edit_count(const std::vector<DiffOp>& ops) {
  std::size_t edits = 0;
  for (const auto& op : ops)
    if (op.kind != DiffOp::Equal) edits += op.length;
  return edits;
}

// The views point into a and b, which outlive the call.
std::vector<DiffOp> diff_of(const std::vector<std::string>& a, const std::vector<std::string>& b, DiffCost* cost = nullptr) {
  std::vector<std::string_view> va(a.begin(), a.end()), vb(b.begin(), b.end());
  return diff_lines(va, vb, cost);
}

// The length of the shortest script, by dynamic programming over the longest common subsequence.
std::size_t shortest_edits(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The 16-bit table holds lengths up to 65,535, which is enough for the 2,000- and 612-line
  // inputs it is used on.
  const std::size_t na = a.size(), nb = b.size();
  std::vector<std::vector<std::uint16_t>> lcs(na + 1, std::vector<std::uint16_t>(nb + 1, 0));
  // `i-- > 0` runs i from na - 1 down to 0.
  for (std::size_t i = na; i-- > 0;)
    for (std::size_t j = nb; j-- > 0;)
      lcs[i][j] = a[i] == b[j] ? static_cast<std::uint16_t>(lcs[i + 1][j + 1] + 1) : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  return na + nb - 2 * lcs[0][0];
}

// Where the shortest script is cheap to find it is still the one found, also in texts of
// thousands of lines from four letters (each line recurs hundreds of times).
TEST(DiffLines, IsMinimalInLongerTextsWithFewChanges) {
  // Each letter line occurs about 500 times, which is at least 256, so these lines count as
  // frequent. Only some 20 unique "new" lines are found nowhere on the other side, far below the
  // 256 needed for a rewrite, so every frequent line stays in the search. At most 40 edits, each
  // of 2 lines at most, stay well under the bound of 256.
  std::mt19937 random(11);
  for (int round = 0; round < 4; ++round) {
    std::vector<std::string> a, b;
    for (int i = 0; i < 2000; ++i) a.push_back(std::string(1, static_cast<char>('a' + random() % 4)) + "\n");
    b = a;
    for (int e = 0; e < 40; ++e) {
      std::size_t at = random() % b.size();
      switch (random() % 3) {
        case 0: b.insert(b.begin() + static_cast<long>(at), e % 2 ? "new " + std::to_string(e) + "\n" : "a\n"); break;
        case 1: b.erase(b.begin() + static_cast<long>(at)); break;
        default: b[at] = std::string(1, static_cast<char>('a' + random() % 4)) + "\n";
      }
    }
    EXPECT_EQ(edit_count(diff_of(a, b)), shortest_edits(a, b)) << round;
  }
}

// A line that recurs hundreds of times (a blank line) and stands between changed lines is still
// matched when the change is small.
TEST(DiffLines, IsMinimalWhenAFrequentLineStandsAmidAFewChangedOnes) {
  // 1 head line, 150 pairs, 11 middle lines and 149 pairs, plus 2 at the end, make 612. The head,
  // tail and 10 x-lines differ on each side: 12 + 12 = 24 edits. The 300 blank lines are frequent,
  // but 12 unmatched lines are too few for a rewrite, so the blank lines stay in the search.
  auto text = [](const std::string& word) {
    std::vector<std::string> lines = {word + " head\n"};
    for (int i = 0; i < 150; ++i) lines.insert(lines.end(), {"before " + std::to_string(i) + "\n", "\n"});
    for (int i = 0; i < 10; ++i) {
      if (i == 5) lines.push_back("\n");
      lines.push_back(word + " x" + std::to_string(i) + "\n");
    }
    for (int i = 0; i < 149; ++i) lines.insert(lines.end(), {"after " + std::to_string(i) + "\n", "\n"});
    lines.insert(lines.end(), {"last\n", word + " tail\n"});
    return lines;
  };
  const auto a = text("old"), b = text("new");
  ASSERT_EQ(a.size(), 612u);
  EXPECT_EQ(shortest_edits(a, b), 24u);
  EXPECT_EQ(edit_count(diff_of(a, b)), 24u);
}

// Large rewrites cost a bounded amount of searching, where the shortest script would cost time
// growing with the square of the change, and where a part of the text stays as it was the
// script is still short. `steps` counts the search's steps and line comparisons.
TEST(DiffLines, LargeChangesCostBoundedSearch) {
  // Apart from braces and blank lines every line is unique, since it carries its index. So a moved
  // block can only be deleted and inserted again, and 80,000 edits is twice the 40,000-line block.
  const auto code = code_lines(200'000, 1, "value");
  std::mt19937 random(3);
  std::vector<std::string> recurring;  // 500 distinct lines, each some 100 times
  for (int i = 0; i < 50'000; ++i) recurring.push_back(std::to_string(random() % 500) + "\n");
  // old_lines refers to code and recurring, which outlive the cases.
  struct Case {
    const char* name;
    const std::vector<std::string>& old_lines;
    std::vector<std::string> new_lines;
    std::uint64_t most_steps_per_line;
    std::optional<std::size_t> most_edits;
  } cases[] = {
      // The shortest script deletes the block and inserts it again; the plain search for it
      // takes some 40,000^2 / 2 steps.
      {"a fifth of the text moved", code, moved(code, 20'000, 40'000, 150'000), 40, 80'000},
      // Only braces and blank lines are common, at other periods: the script deletes and
      // inserts nearly every line, and only the cost of finding it is bounded.
      {"every line rewritten, braces elsewhere", code, code_lines(200'000, 2, "other", 7, 11), 40, std::nullopt},
      // No line occurs once: the search is cut at its bound, 316 steps from either end, again
      // and again, each time going at least as far (the plain search: some 1,000 steps a line).
      // The script is longer than the shortest one (at most 20,014 edits: the block deleted and
      // inserted again), yet well below the 100,000 of deleting and inserting everything.
      {"a block moved in a text of recurring lines", recurring, moved(recurring, 5'003, 10'007, 35'001), 2 * 316,
       80'000},
  };
  for (const auto& c : cases) {
    DiffCost cost;
    auto ops = diff_of(c.old_lines, c.new_lines, &cost);
    const std::size_t lines = c.old_lines.size() + c.new_lines.size();
    // The bound scales with both sides together. For the first case it is 40 × 400,000 =
    // 16,000,000 steps, against the 800,000,000 of the plain search.
    EXPECT_LE(cost.steps, c.most_steps_per_line * lines) << c.name;
    // The rewrite case has no edit bound, since deleting and inserting nearly everything is what
    // is expected of it.
    if (c.most_edits) {
      EXPECT_LE(edit_count(ops), *c.most_edits) << c.name;
    }
  }
}

// Large changes of every kind, on texts of thousands of lines where the search is bounded: GNU
// patch turns the old text into the new one with the diff.
TEST(UnifiedLineDiff, GnuPatchAppliesDiffsOfLargeChanges) {
  // Eight seeds give texts of 2,000 to 21,999 lines. Seeds 3 and 6 draw from 20 distinct lines, so
  // each line recurs many times; the other seeds use code-like lines.
  if (std::system("patch --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "GNU patch is not installed";
  testing::TempDir dir;
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    std::mt19937 random(seed);
    const std::size_t size = 2'000 + random() % 20'000;
    std::vector<std::string> old_lines;
    if (seed % 3 == 0) {  // few distinct lines
      for (std::size_t i = 0; i < size; ++i) old_lines.push_back(std::to_string(random() % 20) + "\n");
    } else {
      old_lines = code_lines(size, seed, "f");
    }
    auto lines = old_lines;
    for (int change = 0; change < 12; ++change) {
      // count runs from 1 to size / 8 and is clipped so that at + count never passes the end.
      const std::size_t at = random() % lines.size(), count = std::min<std::size_t>(1 + random() % (size / 8), lines.size() - at);
      switch (random() % 4) {
        // The destination stays within 0..size - count, as moved needs.
        case 0: lines = moved(lines, at, count, random() % (lines.size() - count + 1)); break;
        case 1: lines.erase(lines.begin() + static_cast<long>(at), lines.begin() + static_cast<long>(at + count)); break;
        case 2: {
          // Inserted lines use other brace periods and the word "g", so only braces and blank
          // lines match the old text.
          auto fresh = code_lines(count, seed * 100 + static_cast<unsigned>(change), "g", 5 + change, 7);
          lines.insert(lines.begin() + static_cast<long>(at), fresh.begin(), fresh.end());
          break;
        }
        default:
          for (std::size_t k = 0; k < count; ++k)
            if (random() % 3 == 0) lines[at + k] = "changed " + std::to_string(random() % 50) + "\n";
      }
      // Keeps the list non-empty, so the next random() % lines.size() never divides by zero.
      if (lines.empty()) lines.push_back("last\n");
    }
    const std::string old_text = joined(old_lines), new_text = joined(lines);
    auto diff = unified_line_diff(old_text, new_text, "a/file.txt", "b/file.txt");
    // The line count must change by additions minus deletions.
    EXPECT_EQ(old_lines.size() + diff.additions - diff.deletions, lines.size()) << "seed " << seed;
    testing::write_file(dir.path() / "old", old_text);
    testing::write_file(dir.path() / "diff", diff.unified);
    fs::remove(dir.path() / "out");
    std::string command = "cd '" + dir.path().string() + "' && patch --binary --force --silent -o out old diff > log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "seed " << seed << "\n" << testing::read_text(dir.path() / "log");
    ASSERT_EQ(testing::read_text(dir.path() / "out"), new_text) << "seed " << seed;
  }
}

// This test also uses lone carriage returns, which apply_diff handles. An empty diff must mean the
// texts were equal.
TEST(UnifiedLineDiff, OwnApplierRoundTripsEveryTerminator) {
  std::mt19937 random(99);
  const std::vector<std::string> terminators = {"\n", "\r\n", "\r"};
  for (int round = 0; round < 1000; ++round) {
    std::string old_text = random_text(random, terminators);
    std::string new_text = mutate(random, old_text, terminators);
    auto diff = unified_line_diff(old_text, new_text, "a/f", "b/f");
    if (diff.unified.empty()) {
      EXPECT_EQ(old_text, new_text);
      continue;
    }
    ASSERT_EQ(apply_diff(old_text, diff.unified), new_text) << "round " << round << "\n" << diff.unified;
  }
}

}  // namespace
}  // namespace zandrel::tasks
