/*
 * Table-driven checks, first of wildcard_match alone, then of whole ignore files through
 * IgnoreMatcher. The first table covers pathname against plain matching, "**" segments, bracket
 * classes, escapes and case. The second covers line parsing (comments, byte order mark, CRLF,
 * trailing spaces, escapes, broken lines). It also covers precedence across the index groups,
 * where the last matching line wins whichever group holds it.
 */
#include "workspace/ignore_matcher.h"

#include <gtest/gtest.h>

namespace zandrel {
namespace {

// These cases bypass line parsing, so "\\#a" tests only the escape, not comment handling.
TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    // Chooses slash-aware matching, where "*", "?" and classes never match "/".
    bool pathname;
    bool expected;
  } cases[] = {
      {"*.o", "main.o", false, true},
      {"*.o", "main.c", false, false},
      {"a?c", "abc", true, true},
      {"a?c", "a/c", true, false},
      {"a*c", "a/c", true, false},
      {"a*c", "a/c", false, true},
      {"doc/*.txt", "doc/a.txt", true, true},
      {"doc/*.txt", "doc/sub/a.txt", true, false},
      {"**/foo", "foo", true, true},
      {"**/foo", "a/b/foo", true, true},
      {"a/**/b", "a/b", true, true},
      {"a/**/b", "a/x/y/b", true, true},
      {"a/**/b", "a/xb", true, false},
      {"a/**", "a/x/y", true, true},
      {"a/**", "a", true, false},
      {"a**b", "a/x/b", true, false},
      {"a**b", "axxb", true, true},
      {"[abc]x", "bx", true, true},
      {"[!abc]x", "bx", true, false},
      {"[^abc]x", "dx", true, true},
      {"[a-c]x", "cx", true, true},
      {"[a-c]x", "dx", true, false},
      {"[]]x", "]x", true, true},
      {"[[:digit:]]x", "7x", true, true},
      {"[[:digit:]]x", "ax", true, false},
      {"[[:nope:]]x", "ax", true, false},
      {"[ab", "a", true, false},
      {"\\*x", "*x", true, true},
      {"\\*x", "ax", true, false},
      {"\\#a", "#a", true, true},
      {"x/*/y", "x/a/y", true, true},
      {"x/*/y", "x/a/b/y", true, false},
      {"Foo", "foo", true, false},
  };
  // The message prints the pattern, text and flag so that a failing row can be found.
  for (const auto& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.text, c.pathname), c.expected)
        << c.pattern << " ~ " << c.text << " pathname=" << c.pathname;
}

// Each case builds a fresh matcher from the whole file text and matches one path relative to that
// file's folder.
TEST(IgnoreMatcher, LinesAndPrecedence) {
  using M = IgnoreMatch;
  struct Case {
    const char* file;
    const char* path;
    // Picks which column of the exact-match index applies, so a "out/" line matches only when this
    // is true.
    bool is_dir;
    M expected;
  } cases[] = {
      {"*.log\n", "a/b/x.log", false, M::Ignore},
      {"*.log\n!keep.log\n", "keep.log", false, M::Keep},
      {"!keep.log\n*.log\n", "keep.log", false, M::Ignore},  // the last matching line decides
      {"/top.txt\n", "top.txt", false, M::Ignore},
      {"/top.txt\n", "sub/top.txt", false, M::None},          // anchored
      {"sub/x\n", "sub/x", false, M::Ignore},
      {"sub/x\n", "a/sub/x", false, M::None},                 // an inner "/" anchors too
      {"out/\n", "out", true, M::Ignore},
      {"out/\n", "out", false, M::None},                      // folders only
      {"out/\n", "a/out", true, M::Ignore},
      {"# comment\n\n", "# comment", false, M::None},
      {"\\#x\n", "#x", false, M::Ignore},
      {"\\!x\n", "!x", false, M::Ignore},
      {"trail   \n", "trail", false, M::Ignore},              // trailing spaces trimmed
      {"trail\\ \n", "trail ", false, M::Ignore},             // unless escaped
      {"crlf\r\nnext\r\n", "crlf", false, M::Ignore},
      {"\xEF\xBB\xBF" "bom\n", "bom", false, M::Ignore},
      {"noeol", "noeol", false, M::Ignore},
      {"Case\n", "case", false, M::None},
      {"[bad\nok\n", "ok", false, M::Ignore},                 // a broken line does not spoil the rest
      {"!\n/\n", "x", false, M::None},
      {"a/**/z\n", "a/b/c/z", false, M::Ignore},
      {"**/deep\n", "x/deep", true, M::Ignore},
      // The last matching line decides whichever kinds of line match.
      {"*.log\nx.log\n!*.log\n", "x.log", false, M::Keep},
      {"!x.log\n*.log\n", "x.log", false, M::Ignore},
      {"x.log\n!x*\n", "x.log", false, M::Keep},
      {"!x*\nx.log\n", "x.log", false, M::Ignore},
      {"*.tar.gz\n!*.gz\n", "a.tar.gz", false, M::Keep},
      {"!*.gz\n*.tar.gz\n", "a.tar.gz", false, M::Ignore},
      {"*.tar.gz\n", "a.gz", false, M::None},
      {"out/\n!out\n", "out", true, M::Keep},
      {"!out\nout/\n", "out", true, M::Ignore},
      {"!out\nout/\n", "out", false, M::Keep},
      {"a/b\n!/a/b\n", "a/b", false, M::Keep},
      {"!a/b\n/a/b/\n", "a/b", false, M::Keep},
      {"*~\n", "x~", false, M::Ignore},
      {"*.\n", "x.", false, M::Ignore},
      {"*.\n", "x", false, M::None},
  };
  // The matcher is a temporary, so no case sees another case's lines.
  for (const auto& c : cases)
    EXPECT_EQ(IgnoreMatcher(c.file).match(c.path, c.is_dir), c.expected) << c.file << " / " << c.path;
}

}  // namespace
}  // namespace zandrel
