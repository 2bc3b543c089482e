#include "workspace/regex_translate.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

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

std::optional<bool> pcre2_matches(std::string_view query, std::string_view text) {
  std::string pattern = translate_expression(query, ExpressionForm::pcre2).pattern;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  if (!code) return std::nullopt;
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  return rc >= 0;
}

// The PCRE2 form answers as the RE2 form does where RE2 can answer (RE2 has no Unicode word
// boundary), including where the two engines read the same text differently.
TEST(TranslateExpression, Pcre2FormMatchesLikeTheRe2Form) {
  struct Case {
    const char* query;
    const char* text;
  } cases[] = {
      {"caf\\w", "caf\xC3\xA9"},        {"^\\w+$", "\xE2\x92\xB6\xE2\x80\x8D_\xE2\x80\xBF"},
      {"^\\W$", "\xE2\x82\xAC"},       {"x\\dy", "x\xD9\xA3y"},
      {"^\\d$", "\xC2\xB2"},            {"a\\sb", "a\xE3\x80\x80" "b"},
      {"^[^\\W\\d]+$", "caf\xC3\xA9"}, {"^[^\\W\\d]+$", "ca\xD9\xA3"},
      {"^[\\S]+$", "a\xC2\xA0"},        {"(?-u)a\\sb", "a\x0B" "b"},  // RE2's ASCII \s has no vertical tab
      {"(?-u)a[\\s]b", "a\x0B" "b"},    {"(?-u)a\\Sb", "a\x0B" "b"},
      {"a\\vb", "a\x0B" "b"},           {"a\\vb", "a\n" "b"},  // \v is one character in RE2
      {"a\\101", "aA"},                {"(a)\\01", "a\x01"},
      {"[\\101-\\103]", "B"},          {"\\Q)(\\E", ")("},
      {"\\Q)(", ")("},                  {"\\Qa.b\\Ec", "axbc"},
      {"(?i)\xC3\x89T\xC3\xA9", "\xC3\xA9t\xC3\x89"}, {"\\p{Greek}\\w", "\xCE\xB1\xCE\xB2"},
      {"[[:word:]]", "\xC3\xA9"},        {"(?P<n>\\d)", "\xD9\xA3"},
      {"(?s)a.b", "a\nb"},               {"a$", "a\n"},
  };
  for (const auto& c : cases) {
    auto expected = matches(c.query, c.text);
    ASSERT_TRUE(expected.has_value()) << c.query;
    EXPECT_EQ(pcre2_matches(c.query, c.text), expected) << c.query << " on " << c.text;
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
      {"(?-u)\\b\xD0\xBC", " \xD0\xBC", false},
      {"(?-u)e\\b", "e\xCC\x81", true},
      {"(?-u:\\B)\xC3\xA9", "f\xC3\xA9", false},
      {"\\b(?-u:\\b)x", " x", true},
      {"[\\b]", "\x08", false},  // RE2 refuses it, and so the query is no expression
  };
  for (const auto& c : cases) {
    auto re2_form = translate_expression(c.query);
    EXPECT_EQ(pcre2_matches(c.query, c.text).value_or(false) && matches(c.query, c.text).value_or(false),
              c.expected)
        << c.query << " on " << c.text;
    // The RE2 form leaves Unicode boundaries out, so it matches at least where the query does.
    if (c.expected) {
      EXPECT_EQ(matches(c.query, c.text), true) << c.query;
    }
    std::string_view query = c.query;
    EXPECT_EQ(re2_form.unicode_boundary, !query.starts_with("(?-u") && query != "[\\b]") << c.query;
  }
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

TEST(TranslateExpression, ReportsAnchorsAndAnyByte) {
  struct Case {
    const char* query;
    bool anchors, any_byte;
  } cases[] = {
      {"abc", false, false},   {"^a", true, false},       {"a$", true, false},     {"\\Aa", true, false},
      {"a\\z", true, false},   {"[$^]", false, false},    {"[^a]", false, false},  {"\\^\\$", false, false},
      {"\\C", false, true},    {"\\\\C", false, false},   {"\\Q^\\C\\E", false, false},
      {"(?m)^\\C", true, true}, {"(?-u)a$", true, false},
  };
  for (const auto& c : cases) {
    auto t = translate_expression(c.query);
    EXPECT_EQ(t.text_anchors, c.anchors) << c.query;
    EXPECT_EQ(t.any_byte, c.any_byte) << c.query;
  }
}

}  // namespace
}  // namespace zandrel
