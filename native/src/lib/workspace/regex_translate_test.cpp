#include "workspace/regex_translate.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>

namespace zandrel {
namespace {

// Whether the translated query compiles, and then whether it matches somewhere in `text`.
std::optional<bool> matches(std::string_view query, std::string_view text,
                            ExpressionForm form = ExpressionForm::unicode) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(translate_expression(query, form).pattern, options);
  if (!re.ok()) return std::nullopt;
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

TEST(TranslateExpression, ClassEscapesAreUnicode) {
  struct Case {
    const char* query;
    const char* text;
    std::optional<bool> expected;  // nullopt: does not compile
  } cases[] = {
      {"caf\\w", "caf\xC3\xA9", true},             // é
      {"x\\dy", "x\xD9\xA3y", true},               // U+0663 ARABIC-INDIC DIGIT THREE
      {"a\\sb", "a\xC2\xA0" "b", true},            // U+00A0 NO-BREAK SPACE
      {"a\\sb", "a\xE3\x80\x80" "b", true},        // U+3000 IDEOGRAPHIC SPACE
      {"a\\sb", "a\xC2\x85" "b", true},            // U+0085 NEXT LINE
      {"a\\sb", "a\xE2\x80\xA8" "b", true},        // U+2028 LINE SEPARATOR
      {"a\\sb", "a\xE2\x80\x8B" "b", false},       // U+200B ZERO WIDTH SPACE is no white space
      {"^\\w$", "_", true},
      {"^\\w$", "\xE2\x92\xB6", true},             // U+24B6 CIRCLED LATIN CAPITAL LETTER A: alphabetic, not a letter
      {"^\\w$", "\xE2\x80\x8D", true},             // U+200D ZERO WIDTH JOINER
      {"^e\\w$", "e\xCC\x81", true},               // U+0301 COMBINING ACUTE ACCENT
      {"^\\w$", "\xE2\x80\xBF", true},             // U+203F UNDERTIE, connector punctuation
      {"^\\w$", "-", false},
      {"^\\w$", "\xE2\x82\xAC", false},            // €
      {"^\\W$", "\xC3\xA9", false},
      {"^\\W$", "-", true},
      {"^\\D$", "\xD9\xA3", false},
      {"^\\D$", "x", true},
      {"^\\S$", "\xE3\x80\x80", false},
      {"^\\S$", "x", true},
      {"^\\d+$", "\xE0\xA5\xA7\xE0\xA5\xA8", true},  // Devanagari one, two
      {"^\\d$", "\xC2\xB2", false},                // superscript two is no decimal digit
      // Inside classes, the negated escapes included.
      {"^[\\w-]+$", "na\xC3\xAFve-x", true},
      {"^[^\\W\\d]+$", "caf\xC3\xA9", true},
      {"^[^\\W\\d]+$", "caf3", false},
      {"^[^\\W\\d]+$", "ca\xD9\xA3", false},
      {"^[\\W]$", "\xC3\xA9", false},
      {"^[\\W]$", "-", true},
      {"^[\\S]+$", "a\xC2\xA0", false},
      {"^[^\\S]+$", "\xC2\xA0\xE3\x80\x80 ", true},
      {"^[\\s\\d]+$", "\xD9\xA3\xE3\x80\x80", true},
      {"^[^\\D]$", "\xD9\xA3", true},
      {"^[\\d-z]+$", "\xD9\xA3-z", true},          // the "-" after a class escape is a character
      {"^[\\w\\W]$", "\xF0\x9F\x98\x80", true},     // every character
      {"[a-\\d]", "a", std::nullopt},              // a range cannot end in a class: refused as before
      {"(?i)CAF\\w", "caf\xC3\x89", true},
      // ASCII where the query asks for it.
      {"(?-u)caf\\w", "caf\xC3\xA9", false},
      {"(?-u)caf\\w", "cafe", true},
      {"(?-u:\\d)", "\xD9\xA3", false},
      {"(?-u:\\d)\\d", "1\xD9\xA3", true},
      {"(?:(?-u)\\d)\\d", "1\xD9\xA3", true},
      {"(?:(?-u)\\d)\\d", "\xD9\xA3\xD9\xA3", false},
      {"(?i-u)CAF\\w", "cafe", true},
      {"(?i-u)CAF\\w", "caf\xC3\xA9", false},
      {"(?-u)(?u)\\d", "\xD9\xA3", true},
      {"(?-iu:A\\s)", "A\xC2\xA0", false},
      {"(?-iu:A\\s)", "a ", false},
      {"(?-iu:A\\s)", "A ", true},
      {"(?-u:(?:(?i)x)\\d)", "x\xD9\xA3", false},  // a flag group without u leaves the scopes as they are
      {"(?-u:(?i:x)\\d)", "X\xD9\xA3", false},
      // Escapes that are no class escapes stay as they are.
      {"\\\\d", "\\d", true},
      {"\\\\d", "5", false},
      {"\\Q\\d\\E", "\\d", true},
      {"\\Q\\d\\E", "5", false},
      {"\\Q\\d", "\\d", true},
      {"\\pN", "\xC2\xB2", true},
      {"\\p{Greek}\\w", "\xCE\xB1\xCE\xB2", true},
      {"\\x{64}", "d", true},
      {"[[:word:]]", "\xC3\xA9", false},           // POSIX classes stay ASCII
      {"[[:^space:]]x", "-x", true},
      {"[]\\d]", "]", true},
      {"[^]\\d]", "\xD9\xA3", false},
      {"(?P<n>\\d)", "\xD9\xA3", true},
      {"(\\d", "1", std::nullopt},
      {"\\", "\\", std::nullopt},
      {"[\\d", "1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.query, c.text), c.expected) << c.query << " on " << c.text;
}

// Whether the tagged form of the query matches `text` as `tag_line` writes it.
std::optional<bool> tagged_matches(std::string_view query, std::string_view text) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(translate_expression(query, ExpressionForm::tagged).pattern, options);
  if (!re.ok()) return std::nullopt;
  std::string tagged;
  tag_line(text, tagged);
  return RE2::PartialMatch(tagged, re);
}

TEST(TagLine, TagsEachCharacterByWhetherItIsAWordCharacter) {
  std::string out;
  tag_line("a \xC3\xA9-\xE2\x82\xAC\xCC\x81" "1\xF0\x9F\x98\x80", out);  // a, space, é, -, €, U+0301, 1, U+1F600
  EXPECT_EQ(out, "_a_- -_\xC3\xA9_----\xE2\x82\xAC-_\xCC\x81__1_-\xF0\x9F\x98\x80-");
  tag_line("", out);
  EXPECT_EQ(out, "");
}

// Without word boundaries, the tagged form answers as the Unicode form does: every item that
// matches a character takes it whole, with its tags, whatever the syntax around it.
TEST(TranslateExpression, TaggedFormMatchesLikeTheUnicodeForm) {
  struct Case {
    const char* query;
    const char* text;
  } cases[] = {
      {"caf\\w", "caf\xC3\xA9"},        {"^\\w+$", "\xE2\x92\xB6\xE2\x80\x8D_\xE2\x80\xBF"},
      {"^\\W$", "\xE2\x82\xAC"},       {"x\\dy", "x\xD9\xA3y"},
      {"^\\d$", "\xC2\xB2"},            {"a\\sb", "a\xE3\x80\x80" "b"},
      {"^[^\\W\\d]+$", "caf\xC3\xA9"}, {"^[^\\W\\d]+$", "ca\xD9\xA3"},
      {"^[\\S]+$", "a\xC2\xA0"},        {"(?-u)a\\sb", "a\x0B" "b"},
      {"a\\vb", "a\x0B" "b"},           {"a\\101", "aA"},
      {"[\\101-\\103]", "B"},          {"\\Q)(\\E", ")("},
      {"\\Q)(", ")("},                  {"\\Qa.b\\Ec", "axbc"},
      {"\\Qa.b\\Ec", "a.bc"},          {"\\Q\xC3\xA9*\\E", "\xC3\xA9*"},
      {"(?i)\xC3\x89T\xC3\xA9", "\xC3\xA9t\xC3\x89"}, {"\\p{Greek}\\w", "\xCE\xB1\xCE\xB2"},
      {"[[:word:]]", "\xC3\xA9"},        {"(?P<n>\\d)", "\xD9\xA3"},
      {"(?s)a.b", "a\xC3\xA9" "b"},
      {"a$", "\xC3\xA9" "a"},            {"^a", "\xC3\xA9" "a"},
      {"\\Aa", "a\xC3\xA9"},             {"a\\z", "\xC3\xA9" "a"},
      {"x{2}", "x\xC3\xA9x"},           {"x{2,}?\xC3\xA9", "xx\xC3\xA9"},
      {"x{,2}", "x{,2}\xC3\xA9"},        {"a{", "a{\xC3\xA9"},
      // Counts that RE2 reads as characters: a leading zero, more than nine digits.
      {"x{01}", "x{01}\xC3\xA9"},        {"x{1,02}", "x{1,02}\xC3\xA9"},
      {"x{0}y", "y\xC3\xA9"},
      {"x{99999999999999999999}", "x{99999999999999999999}\xC3\xA9"},
      {"x{99999999999999999999", "x{99999999999999999999\xC3\xA9"},
      {"x{1,99999999999999999999}", "x{1,99999999999999999999}\xC3\xA9"},
      {"(?:ab|\xC3\xA9)+$", "ab\xC3\xA9" "ab"}, {"^(\xC3\xA9|x)*?$", "\xC3\xA9x\xC3\xA9"},
      {"(?i)\\p{Lu}x", "ax \xC3\xA9"},  {"(?i)\\p{Greek}", "\xC2\xB5"},  // a case class folds under (?i)
      {"a\\Cb", "axb \xC3\xA9"},        {"^.$", "\xF0\x9F\x98\x80"},
      {"^\\C$", "\xC3\xA9"},             {"^\\C\\C$", "\xC3\xA9"},  // \C: one whole character
      {"^\\C+$", "\xF0\x9F\x98\x80\xC3\xA9"}, {"^\\C{2}$", "\xF0\x9F\x98\x80"},
      {"^..$", "\xF0\x9F\x98\x80"},     {"_", "a_\xC3\xA9"},
      {"-", "\xC3\xA9-"},               {"^-$", "\xC3\xA9"},
      {"^$", ""},                        {"x*", ""},
  };
  for (const auto& c : cases) {
    auto expected = matches(c.query, c.text);
    ASSERT_TRUE(expected.has_value()) << c.query;
    EXPECT_EQ(tagged_matches(c.query, c.text), expected) << c.query << " on " << c.text;
  }
}

TEST(TranslateExpression, WordBoundaryForms) {
  struct Case {
    const char* query;
    const char* text;
    bool expected;
  } cases[] = {
      {"\\b\xD0\xBC\xD0\xB8\xD1\x80\\b", "\xD0\xBF \xD0\xBC\xD0\xB8\xD1\x80", true},  // \bмир\b
      {"\\b\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\xBF\xD0\xBC\xD0\xB8\xD1\x80", false},
      {"\\B\xD0\xBC", "\xD0\xBF\xD0\xBC", true},
      {"caf\\B\xC3\xA9", "caf\xC3\xA9", true},
      {"e\\b", "e\xCC\x81", false},       // a combining mark is a word character
      {"1\\b", "1\xD9\xA3", false},       // so is a digit of another script
      {"\xC2\xB2\\b", "\xC2\xB2", false},   // superscript two is none
      {"\\bb", "a\xC2\xA0" "b", true},
      {"\\bb", "a\xE2\x80\x8D" "b", false},  // U+200D ZERO WIDTH JOINER is a word character
      {"^\\b", "\xC3\xA9", true},
      {"\\b$", "\xC3\xA9", true},
      {"^\\B", "-\xC3\xA9", true},
      {"^\\B", "\xC3\xA9", false},
      {"\\b", "", false},
      {"\\B", "", true},
      {"\\b\\b\\B", "\xC3\xA9", false},
      {"\\b\\b\xC3\xA9\\b", "-\xC3\xA9-", true},
      {"\\b_", "a_\xC3\xA9", false},     // a text that looks like tags is no tag
      {"-\\b", "\xC3\xA9--x", true},
      {"(?i)\\b\\p{Ll}x", "Ax \xC3\xA9", true},
      {"\\ba\\Cb", "axb \xC3\xA9", true},
      {"^\\b\\C$", "\xC3\xA9", true},
      {"\\b\\C\\C\\b", "\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tagged_matches(c.query, c.text), c.expected) << c.query << " on " << c.text;
    // The Unicode and candidate forms leave the boundaries out, so they match at least where the
    // query does.
    if (c.expected) {
      EXPECT_EQ(matches(c.query, c.text), true) << c.query;
      EXPECT_EQ(matches(c.query, c.text, ExpressionForm::candidate), true) << c.query;
    }
    EXPECT_TRUE(translate_expression(c.query).unicode_boundary) << c.query;
  }
}

// The candidate form holds every character that \w or \W holds, and stays small where they are
// repeated; inside a class they keep their exact sets.
TEST(TranslateExpression, CandidateForm) {
  struct Case {
    const char* query;
    const char* text;
    bool expected;
  } cases[] = {
      {"^\\w$", "\xE2\x92\xB6", true}, {"^\\w$", "\xE2\x82\xAC", true},  // €: more than \w holds
      {"^\\W$", "\xE2\x82\xAC", true}, {"^\\W$", "\xC3\xA9", true},      {"^\\W$", "a", false},
      {"^\\w$", "-", false},             {"(?i)^\\w$", "\xE2\x84\xAA", true}, {"^[\\w]$", "\xE2\x82\xAC", false},
      {"^[^\\W]$", "\xE2\x82\xAC", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.query, c.text, ExpressionForm::candidate), c.expected) << c.query;
  EXPECT_LT(translate_expression("\\b\\w{1,1000}\\b", ExpressionForm::candidate).pattern.size(), 100u);
}

// A boundary of an ASCII scope is RE2's own in every form; every form reports both kinds, since the
// tags of the tagged form tell only the Unicode one.
TEST(TranslateExpression, AsciiBoundaries) {
  struct Case {
    const char* query;
    bool unicode, ascii;
  } cases[] = {
      {"(?-u)\\b\xD0\xBC", false, true},  {"(?-u:\\B)\xC3\xA9", false, true}, {"\\b(?-u:\\b)x", true, true},
      {"\\bx", true, false},               {"[\\b]", false, false},
  };
  for (const auto& c : cases) {
    for (auto kind : {ExpressionForm::unicode, ExpressionForm::ascii, ExpressionForm::candidate, ExpressionForm::tagged}) {
      auto form = translate_expression(c.query, kind);
      EXPECT_EQ(form.unicode_boundary, c.unicode) << c.query;
      EXPECT_EQ(form.ascii_boundary, c.ascii) << c.query;
    }
  }
  EXPECT_EQ(matches("(?-u)\\b\xD0\xBC", " \xD0\xBC"), false);
  EXPECT_EQ(matches("(?-u)e\\b", "e\xCC\x81"), true);
  EXPECT_EQ(matches("(?-u:\\B)\xC3\xA9", "f\xC3\xA9"), false);
  EXPECT_EQ(matches("[\\b]", "\x08"), std::nullopt);  // RE2 refuses it, and so the query is no expression
}

// The ASCII form is exact on ASCII text, where RE2's own classes and word boundaries apply, but
// for white space: Unicode's holds the vertical tab, RE2's does not.
TEST(TranslateExpression, AsciiForm) {
  struct Case {
    const char* query;
    const char* text;
    bool expected;
  } cases[] = {
      {"a\\sb", "a\x0B" "b", true},  {"a[\\s]b", "a\x0B" "b", true},  {"a\\Sb", "a\x0B" "b", false},
      {"a[^\\S]b", "a\x0B" "b", true}, {"(?-u)a\\sb", "a\x0B" "b", false}, {"\\w\\b-", "x-", true},
      {"\\d\\D", "1x", true},       {"^\\W$", "-", true},
  };
  for (const auto& c : cases) {
    auto form = translate_expression(c.query, ExpressionForm::ascii);
    EXPECT_LT(form.pattern.size(), 100u) << c.query;  // no Unicode tables
    EXPECT_EQ(matches(c.query, c.text, ExpressionForm::ascii), c.expected) << c.query;
  }
}

TEST(RequiredLiteral, FromTheTopLevelSequence) {
  struct Case {
    const char* query;
    const char* text;
    bool fold_case;
  } cases[] = {
      {"\\bxyzzy\\b", "xyzzy", false},
      {"(?i)\\bword\\b", "word", true},
      {"(?i)desk", "de", true},  // k and s fold to characters beyond ASCII
      {"(?i)\xC3\xA9t\xC3\xA9", "t", true},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},
      {"(?m)^foo$", "foo", false},
      {"abc*", "ab", false},
      {"ab?c", "c", false},
      {"abc+d", "abc", false},
      {"x{0,3}yz", "yz", false},
      {"a{2}bc", "bc", false},
      {"x{,3}", "x{,3}", false},  // no repetition: characters
      {"x{01}", "x{01}", false},
      {"x{99999999999999999999}", "x{99999999999999999999}", false},
      {"x{99999999999999999999", "x{99999999999999999999", false},
      {"x{0}yz", "yz", false},
      {"(foo|bar)baz", "baz", false},
      {"[abc]def", "def", false},
      {"[[:alpha:]]def", "def", false},
      {"\\d{4}-\\d{2}", "-", false},
      {"a\\.b", "a.b", false},
      {"ab\\x41cd", "ab", false},
      {"ab(?i)cd", "ab", false},  // flags that change the rest end the search for text
      {"(?i:ab)cd", "cd", false},
      {"ab\\Qc.d\\E", "ab", false},
      {"foo|bar", "", false},
      {"a|", "", false},
      {"(?i)[a-z]+", "", false},
      {"\\w+", "", false},
  };
  for (const auto& c : cases) {
    auto literal = required_literal(c.query);
    EXPECT_EQ(literal.text, c.text) << c.query;
    if (!literal.text.empty()) {
      EXPECT_EQ(literal.fold_case, c.fold_case) << c.query;
    }
  }
}

TEST(TranslateExpression, ReportsAnchors) {
  struct Case {
    const char* query;
    bool anchors;
  } cases[] = {
      {"abc", false},  {"^a", true},   {"a$", true},       {"\\Aa", true},           {"a\\z", true},
      {"[$^]", false}, {"[^a]", false}, {"\\^\\$", false}, {"\\C", false},           {"\\\\C", false},
      {"\\Q^\\C\\E", false}, {"(?m)^\\C", true}, {"(?-u)a$", true},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_expression(c.query).text_anchors, c.anchors) << c.query;
}

}  // namespace
}  // namespace zandrel
