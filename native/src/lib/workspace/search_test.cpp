#include "workspace/search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "workspace/search_differential.h"
#include "workspace/test_support.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;
using testing::ends_within;
using testing::TempDir;
using testing::write_file;
using List = std::vector<std::string>;

// The entries in byte order, for searches whose files the walk may take in any order.
List sorted(List l) {
  std::sort(l.begin(), l.end());
  return l;
}

class Search : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path root = dir.path();
};

TEST_F(Search, RegexPlainFallbackAndNames) {
  write_file(root / "src/Main.txt", "int main;\nMain entry\n  FOO( call  \naxb\na.b\n");
  struct Case {
    const char* query;
    List expected;
  } cases[] = {
      {"Main", {"src/Main.txt: filename match", "src/Main.txt:2:Main entry"}},
      {"main", {"src/Main.txt: filename match", "src/Main.txt:1:int main;"}},
      {"foo(", {"src/Main.txt:3:FOO( call"}},              // does not compile: plain, case-insensitive
      {"a.b", {"src/Main.txt:4:axb", "src/Main.txt:5:a.b"}},  // an expression in lines
      {"(?i)^main", {"src/Main.txt:2:Main entry"}},
      {"call  $", {"src/Main.txt:3:FOO( call"}},
      {"src", {"src/Main.txt: filename match"}},
      {"   ", {}},
      {"", {}},
      {"entry ", {}},  // a trailing space is part of the query
      {"x\ny", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search_project(root, c.query), c.expected) << c.query;
}

TEST_F(Search, LineSplitting) {
  write_file(root / "crlf.txt", "one\r\ntwo hit\r\n\r\nhit three\r");
  write_file(root / "plain.txt", "\xEF\xBB\xBFhit\n\n\nhit\n");
  write_file(root / "uni.txt", "\xC3\x89t\xC3\xA9 HIT\n\xE3\x80\x80hit\xE3\x80\x80\n");
  auto sorted = [](List l) {
    std::sort(l.begin(), l.end());
    return l;
  };
  EXPECT_EQ(sorted(search_project(root, "hit")),
            sorted({"crlf.txt:2:two hit", "crlf.txt:4:hit three", "plain.txt:1:\xEF\xBB\xBFhit", "plain.txt:4:hit",
                    "uni.txt:2:hit"}));
  // The final "\r" stays part of the last line for the test; "\r" before "\n" does not.
  EXPECT_EQ(search_project(root, "three\\r$"), List{"crlf.txt:4:hit three"});
  EXPECT_EQ(search_project(root, "hit\\r"), List{});
  EXPECT_EQ(search_project(root, "two hit$"), List{"crlf.txt:2:two hit"});
  // Plain fallback on text that is not ASCII.
  EXPECT_EQ(sorted(search_project(root, "\xC3\xA9T\xC3\x89 hit(")), List{});
  EXPECT_EQ(search_project(root, "\xC3\xA9t\xC3\xA9 hit"), List{});
  EXPECT_EQ(search_project(root, "(?i)\xC3\xA9T\xC3\x89 hit"), List{"uni.txt:1:\xC3\x89t\xC3\xA9 HIT"});
}

TEST_F(Search, LimitsProtectedAndBinary) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += "needle\n";
  write_file(root / "needle.txt", many);
  auto hits = search_project(root, "needle");
  ASSERT_EQ(hits.size(), MAX_SEARCH_RESULTS);
  EXPECT_EQ(hits[0], "needle.txt: filename match");
  EXPECT_EQ(hits[249], "needle.txt:249:needle");
  fs::remove(root / "needle.txt");

  std::string exact = "marker\n" + std::string(MAX_SEARCH_FILE_BYTES - 7, 'x');
  write_file(root / "exact.txt", exact);
  write_file(root / "over-marker.txt", exact + "x");
  write_file(root / ".env", "marker=1");
  write_file(root / "config/credentials.txt", "marker");
  write_file(root / "bin-marker.dat", "marker\xFF");
  write_file(root / "node_modules/marker.txt", "marker");
  write_file(root / "ok.py", "KEY = 'marker'\napi_key=marker\n");
  auto sorted = search_project(root, "marker");
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (List{"bin-marker.dat: filename match", "exact.txt:1:marker", "ok.py:1:KEY = 'marker'",
                          "ok.py:2:api_key=marker"}));
}

TEST_F(Search, NestingBeyondTheLimitFallsBackToPlain) {
  std::string deep = std::string(251, '(') + "q" + std::string(251, ')');
  std::string ok = std::string(250, '(') + "q" + std::string(250, ')');
  write_file(root / "f.txt", "q\n" + deep + "\n");
  EXPECT_EQ(search_project(root, deep), List{"f.txt:2:" + deep});
  EXPECT_EQ(search_project(root, ok), (List{"f.txt:1:q", "f.txt:2:" + deep}));
}

TEST_F(Search, NameEntryCanBeTheLast) {
  for (int i = 0; i < 249; ++i) write_file(root / ("d" + std::to_string(i) + "/f.txt"), "zz\n");
  write_file(root / "zz.txt", "zz\nzz\n");
  auto hits = search_project(root, "zz");
  EXPECT_EQ(hits.size(), MAX_SEARCH_RESULTS);
}

TEST_F(Search, ClassEscapesAreUnicode) {
  write_file(root / "u.txt",
             "caf\xC3\xA9\n"                 // 1
             "x\xD9\xA3y\n"                  // 2: U+0663
             "a\xC2\xA0" "b\n"               // 3: U+00A0
             "a\xE3\x80\x80" "b\n"           // 4: U+3000
             "cafe a b x1y\n");              // 5
  struct Case {
    const char* query;
    List expected;
  } cases[] = {
      {"caf\\w", {"u.txt:1:caf\xC3\xA9", "u.txt:5:cafe a b x1y"}},
      {"x\\dy", {"u.txt:2:x\xD9\xA3y", "u.txt:5:cafe a b x1y"}},
      {"a\\sb", {"u.txt:3:a\xC2\xA0" "b", "u.txt:4:a\xE3\x80\x80" "b", "u.txt:5:cafe a b x1y"}},
      {"x\\Dy", {}},
      {"^caf\\W", {}},
      {"a\\Sb", {}},
      {"a[^\\S]b", {"u.txt:3:a\xC2\xA0" "b", "u.txt:4:a\xE3\x80\x80" "b", "u.txt:5:cafe a b x1y"}},
      {"(?-u)caf\\w", {"u.txt:5:cafe a b x1y"}},
      {"(?-u:x\\dy)", {"u.txt:5:cafe a b x1y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(search_project(root, c.query), c.expected) << c.query;
}

TEST_F(Search, ExpressionsThatCouldSpanLinesMatchWithinOneLine) {
  write_file(root / "x.txt",
             "a then # here\n"   // 1
             "a only\n"          // 2
             "#hash first\n"     // 3
             "a 1 #\n"           // 4
             "  a\r\n"           // 5
             "#\r\n"             // 6
             "tail a#");         // 7
  struct Case {
    const char* query;
    List expected;
  } cases[] = {
      {"a\\D*#", {"x.txt:1:a then # here", "x.txt:7:tail a#"}},
      {"(?s)a.*#", {"x.txt:1:a then # here", "x.txt:4:a 1 #", "x.txt:7:tail a#"}},
      {"a[\\s\\S]*#", {"x.txt:1:a then # here", "x.txt:4:a 1 #", "x.txt:7:tail a#"}},
      {"a[^x]*#", {"x.txt:1:a then # here", "x.txt:4:a 1 #", "x.txt:7:tail a#"}},
      {"a\\s*#", {"x.txt:7:tail a#"}},
      {"a\\r?\\n#", {}},
      {"a\\x0a", {}},
      {"a[\\n]", {}},
      {"a\\C*#", {"x.txt:1:a then # here", "x.txt:4:a 1 #", "x.txt:7:tail a#"}},
      {"(?m)a$", {"x.txt:5:a"}},
      {"a\\s", {"x.txt:1:a then # here", "x.txt:2:a only", "x.txt:4:a 1 #"}},  // the "\r" before "\n" is no part of line 5
  };
  for (const auto& c : cases) EXPECT_EQ(search_project(root, c.query), c.expected) << c.query;
}

// A word boundary lies between a \w character and one that is not, in the Unicode sense of \w;
// a scope that turns `u` off keeps the ASCII sense, where no character beyond ASCII is a word
// character.
TEST_F(Search, WordBoundariesAreUnicode) {
  write_file(root / "u.txt",
             "привет мир\n"                                    // 1: Cyrillic
             "приветмир\n"                                     // 2
             "un été café\n"                                   // 3: Latin with accents
             "αβγ δέλτα\n"                                     // 4: Greek
             "東京\xE3\x80\x80タワー\n"                        // 5: CJK, U+3000 IDEOGRAPHIC SPACE
             "東京タワー\n"                                    // 6
             "cafe\xCC\x81 au lait\n"                          // 7: U+0301 COMBINING ACUTE ACCENT
             "v \xD9\xA1\xD9\xA2\xD9\xA3 w\n"                  // 8: Arabic-Indic digits as a word
             "x\xD9\xA1\xD9\xA2\xD9\xA3\n"                     // 9: the same digits after a letter
             "foo\xC2\xA0" "bar\n"                             // 10: U+00A0 NO-BREAK SPACE
             "plain ascii words\n"                             // 11
             "\\bx(?-u:\\b) x\n");                               // 12
  write_file(root / "sub/ascii.txt", "ascii only\n");
  struct Case {
    const char* query;
    List expected;
  } cases[] = {
      {"\\bмир\\b", {"u.txt:1:привет мир"}},
      {"\\bмир", {"u.txt:1:привет мир"}},
      {"мир\\b", {"u.txt:1:привет мир", "u.txt:2:приветмир"}},
      {"\\Bмир", {"u.txt:2:приветмир"}},
      {"\\bété\\b", {"u.txt:3:un été café"}},
      {"caf\\w\\b", {"u.txt:3:un été café"}},
      {"caf\\Bé", {"u.txt:3:un été café"}},
      {"(?i)\\bÉTÉ\\b", {"u.txt:3:un été café"}},
      {"\\bδέλτα\\b", {"u.txt:4:αβγ δέλτα"}},
      {"\\bβ", {}},
      {"\\bタワー\\b", {"u.txt:5:東京\xE3\x80\x80タワー"}},
      {"タワー\\b", {"u.txt:5:東京\xE3\x80\x80タワー", "u.txt:6:東京タワー"}},
      {"\\bcafe\\b", {}},  // the combining mark goes on with the word
      {"\\bcafe", {"u.txt:7:cafe\xCC\x81 au lait"}},
      {"\\b\\d+\\b", {"u.txt:8:v \xD9\xA1\xD9\xA2\xD9\xA3 w"}},
      {"\\bbar\\b", {"u.txt:10:foo\xC2\xA0" "bar"}},
      {"\\w\\b\\s\\b\\w",
       {"sub/ascii.txt:1:ascii only", "u.txt:1:привет мир", "u.txt:3:un été café", "u.txt:4:αβγ δέλτα",
        "u.txt:5:東京\xE3\x80\x80タワー", "u.txt:7:cafe\xCC\x81 au lait", "u.txt:8:v \xD9\xA1\xD9\xA2\xD9\xA3 w",
        "u.txt:10:foo\xC2\xA0" "bar", "u.txt:11:plain ascii words"}},
      {"\\bascii\\b", {"sub/ascii.txt:1:ascii only", "u.txt:11:plain ascii words"}},
      {"\\Bscii", {"sub/ascii.txt:1:ascii only", "u.txt:11:plain ascii words"}},
      {"^\\b\\w+\\b \\bмир\\b$", {"u.txt:1:привет мир"}},  // anchors: every line on its own
      // ASCII word boundaries where the query asks for them.
      {"(?-u)\\bмир\\b", {}},
      {"(?-u)caf\\Bé", {}},
      {"(?-u)\\bcafe\\b", {"u.txt:7:cafe\xCC\x81 au lait"}},
      {"(?-u:\\bété)", {}},
      {"(?-u:\\bbar)", {"u.txt:10:foo\xC2\xA0" "bar"}},
      // Both kinds in one query: no exact form beyond ASCII, so the query counts as no expression
      // on every line, and the plain test finds the text.
      {"(?-u:\\B)мир\\b", {}},
      {"\\bcafe(?-u:\\b)", {}},
      {"\\bx(?-u:\\b)", {"u.txt:12:\\bx(?-u:\\b) x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(search_project(root, c.query)), sorted(c.expected)) << c.query;
}

// Expressions that make a backtracking matcher try an exponential number of ways, on a line
// beyond ASCII: RE2 decides them in one pass and gives the answer (not a silent "no match").
TEST_F(Search, WordBoundaryQueriesThatBacktrackStillGetTheirAnswer) {
  std::string run(40, 'x');
  write_file(root / "b.txt", run + "\xC3\xA9 then xx-\xC3\xA9\n" + run + "\xC3\xA9\n");
  struct Case {
    const char* query;
    List expected;
  } cases[] = {
      {"(?:x+x+)+\\b-?\xC3\xA9", {"b.txt:1:" + run + "\xC3\xA9 then xx-\xC3\xA9"}},
      {"(?:x+x+)+\\b\xC3\xA9", {}},
      {"(?:x+x+)+\\B\xC3\xA9 t", {"b.txt:1:" + run + "\xC3\xA9 then xx-\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    auto hits = std::make_shared<List>();
    ASSERT_TRUE(ends_within(60, [hits, r = root, q = c.query] { *hits = search_project(r, q); })) << c.query;
    EXPECT_EQ(*hits, c.expected) << c.query;
  }
}

// The compiled form may take up to 10 MiB: Unicode classes repeated some hundred times still
// compile (before, at about 5 MiB they fell back to the plain test). RE2 alone decides every
// line: a line beyond ASCII whose form is beyond RE2's limits takes the plain test, and so does
// every line for a repetition over 1,000, which RE2 refuses.
TEST_F(Search, LargeUnicodeRepetitionsCompile) {
  auto times = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  std::string letters = times("\xC3\xA9", 491), signs = times("\xE2\x82\xAC", 548), cyrillic = times("ж", 561);
  std::string thousand = times("\xC3\xA9", 1000);
  write_file(root / "w.txt", "x " + letters + "\n" + signs + "\n" + cyrillic + "\n" + thousand + "\n" +
                                 "pattern \\W{1001} here\n");
  write_file(root / "a/ascii.txt", std::string(491, 'a') + "\n");
  struct Case {
    const char* query;
    List expected;
  } cases[] = {
      {"\\w{491}", {"a/ascii.txt:1:" + std::string(491, 'a'), "w.txt:1:x " + letters, "w.txt:3:" + cyrillic,
                    "w.txt:4:" + thousand}},
      {"^\\W{548}$", {"w.txt:2:" + signs}},
      {"\\pL{561}", {"w.txt:3:" + cyrillic, "w.txt:4:" + thousand}},
      {"\\b\\w{1000}\\b", {"w.txt:4:" + thousand}},
      {"\\w{1000}", {"w.txt:4:" + thousand}},
      {"\\w{1001}", {"w.txt:5:pattern \\W{1001} here"}},  // refused by the engine: the plain test
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(search_project(root, c.query)), sorted(c.expected)) << c.query;
}

// Lines are looked at only where a literal that every match holds occurs: what the literal
// misses must be nothing that matches (case folding beyond ASCII, anchors, repetitions).
TEST_F(Search, RequiredLiteralKeepsEveryMatch) {
  write_file(root / "r.txt",
             "  fn start()\n"                  // 1
             "x fn y\n"                        // 2
             "fnord\n"                         // 3
             "A WORD here\n"                   // 4
             "Word\n"                          // 5
             "words\n"                         // 6
             "\xE2\x84\xAA" "elvin\n"          // 7: U+212A KELVIN SIGN
             "cla\xC5\xBF\xC5\xBF\n"           // 8: U+017F LONG S
             "2024-05 and 2024-5\n"            // 9
             "aaa-b\n");                       // 10
  write_file(root / "ascii.txt", "fn a\nthe word\nKelvin\n");
  struct Case {
    const char* query;
    List expected;
  } cases[] = {
      {"^\\s*fn\\b", {"ascii.txt:1:fn a", "r.txt:1:fn start()"}},
      {"(?i)\\bword\\b", {"ascii.txt:2:the word", "r.txt:4:A WORD here", "r.txt:5:Word"}},
      {"(?i)kelvin", {"ascii.txt:3:Kelvin", "r.txt:7:\xE2\x84\xAA" "elvin"}},
      {"(?i)CLASS", {"r.txt:8:cla\xC5\xBF\xC5\xBF"}},
      {"\\d{4}-\\d{2}", {"r.txt:9:2024-05 and 2024-5"}},
      {"a+-b$", {"r.txt:10:aaa-b"}},
      {"(?i)^WORDS?$", {"r.txt:5:Word", "r.txt:6:words"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(search_project(root, c.query)), sorted(c.expected)) << c.query;
}

// Many short lines that each could start a match, whose only possible end lies at the end of
// the file: the work must stay proportional to the file, not to lines times file.
TEST_F(Search, CrossLineCandidatesDoNotRescanTheRestOfTheFile) {
  std::string text;
  while (text.size() < MAX_SEARCH_FILE_BYTES - 20) text += "a bcd efg\n";
  text += "end a#\n";
  write_file(root / "big.txt", text);
  std::string last = "big.txt:" + std::to_string(std::count(text.begin(), text.end(), '\n')) + ":end a#";
  for (const char* query : {"a\\D*#", "(?s)a.*#", "a[\\s\\S]*#", "a\\C*#", "a[^x]*#"}) {
    auto hits = std::make_shared<List>();
    ASSERT_TRUE(ends_within(20, [hits, r = root, query] { *hits = search_project(r, query); })) << query;
    EXPECT_EQ(*hits, List{last}) << query;
  }
  // Windows line endings: the "\r" before each "\n" makes every line a candidate of the whole-text
  // search that its own line test then turns down.
  text.clear();
  while (text.size() < MAX_SEARCH_FILE_BYTES - 20) text += "bcd efg a\r\n";
  text += "end a b\r\n";
  write_file(root / "big.txt", text);
  last = "big.txt:" + std::to_string(std::count(text.begin(), text.end(), '\n')) + ":end a b";
  for (const char* query : {"a\\s", "a[\\s\\S]", "a\\W", "a\\r"}) {
    auto hits = std::make_shared<List>();
    ASSERT_TRUE(ends_within(20, [hits, r = root, query] { *hits = search_project(r, query); })) << query;
    EXPECT_EQ(*hits, query == std::string_view("a\\r") ? List{} : List{last}) << query;
  }
}

// Whether a line matches depends on that line alone: the same answer whether or not the line also
// holds text beyond ASCII, with case classes and scripts folding under (?i) as the letters they
// hold do, and \C on any line.
TEST_F(Search, OneLineOneAnswer) {
  struct Case {
    const char* query;
    const char* line;
  } cases[] = {
      {"(?i)\\b\\p{Ll}x", "Ax"},
      {"(?i)\\b\\p{Ll}x", "Ax \xC3\xA9"},
      {"(?i)\\b\\p{Lu}", "a"},
      {"(?i)\\b\\p{Lu}", "a \xC3\xA9"},
      {"(?i)\\b\\p{Lu}", "\xC3\xA9"},
      {"(?i)\\b.\\p{Greek}", "\xCE\x9C\xC2\xB5"},  // Μµ: the micro sign folds to μ
      {"(?i)\\b\\p{Lt}", "\xC7\x86 \xC3\xA9"},       // ǆ folds to the titlecase ǅ
      {"\\ba\\Cb", "axb"},
      {"\\ba\\Cb", "axb \xC3\xA9"},
      {"^\\C$", "\xC3\xA9"},
      {"^\\b\\C$", "\xC3\xA9"},
      {"\\b\\C\\b", "\xC3\xA9"},
      {"^\\C\\C$", "a\xC3\xA9"},
      // Counts that RE2 reads as characters.
      {"x{99999999999999999999}", "x{99999999999999999999}"},
      {"\\bx{99999999999999999999", "x{99999999999999999999 \xC3\xA9"},
      {"\\bx{01}", "x{01} \xC3\xA9"},
  };
  for (const auto& c : cases) {
    write_file(root / "l.txt", std::string(c.line) + "\n");
    EXPECT_EQ(search_project(root, c.query), List{"l.txt:1:" + std::string(c.line)}) << c.query << " on " << c.line;
  }
  // A word boundary that holds changes no answer, whichever form decides the line.
  write_file(root / "l.txt", "\xC3\xA9\n");
  for (const char* query : {"^\\C\\C$", "^\\b\\C\\C$", "\\b\\C\\C\\b"})
    EXPECT_EQ(search_project(root, query), List{}) << query;
}

// Queries with word boundaries on a 64 KB line beyond ASCII: the answer comes (a guard against a
// frozen window, not a measure of speed).
TEST_F(Search, WordBoundaryQueriesOnALongLineAnswer) {
  const std::size_t size = 64 * 1024;
  struct Case {
    const char* query;
    std::string line;
    bool matches;
  } cases[] = {
      {"(\\w+)*\xC3\xA9\\b", std::string(size, 'a') + "\xC3\xA9" "b", false},
      {"(\\w+)*\xC3\xA9\\b", std::string(size, 'a') + "\xC3\xA9", true},
      {"(?i)\\b(\\w+)*\xC3\x89\\b", std::string(size, 'a') + "\xC3\xA9" "b", false},
      {"(?:\\w+\\w+)+\\b\xC3\xA9", std::string(size, 'a') + "\xC3\xA9", false},
      {"\\b\\w{1,1000}\\b\\d", [&] {
         std::string s;
         while (s.size() < size) s += "\xC3\xA9";
         return s;
       }(), false},
  };
  for (const auto& c : cases) {
    write_file(root / "long.txt", c.line + "\n");
    auto hits = std::make_shared<List>();
    ASSERT_TRUE(ends_within(20, [hits, r = root, q = c.query] { *hits = search_project(r, q); })) << c.query;
    EXPECT_EQ(hits->size(), c.matches ? 1u : 0u) << c.query;
  }
}

// Random lines in many scripts and random queries, each answer checked against ripgrep's on the
// same file. The seeds are fixed; search_differential_bench runs many more. The query
// classes where the search differs on purpose are listed in known_differences().
TEST_F(Search, AgreesWithRipgrepOnRandomLinesAndQueries) {
  if (std::system("rg --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "rg is not installed";
  int compared = 0;
  for (unsigned seed : {1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u, 55u, 89u}) {
    for (const auto& mismatch : testing::compare_with_rg(root, seed, 80, 40, &compared)) {
      std::string detail;
      for (const auto& line : mismatch.lines) detail += "\n  " + line;
      ADD_FAILURE() << "seed " << seed << ", query " << mismatch.query << detail;
    }
  }
  EXPECT_GT(compared, 200);  // ripgrep answered most queries
}

}  // namespace
}  // namespace zandrel
