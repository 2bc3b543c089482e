#pragma once
// Rewrites a search expression written in the common Perl-style syntax into one for RE2 with the
// Unicode meaning of the class escapes and word boundaries: RE2 alone reads \d, \w and \s (and
// \D, \W, \S) as ASCII classes and \b, \B as ASCII word boundaries. Here \d is a decimal digit of
// any script (Nd), \w a word character (alphabetic, mark, decimal digit, connector punctuation,
// join control), \s white space in the Unicode sense, and a word boundary lies between a \w
// character and one that is not (or the start or end of the text).
// A scope that turns the `u` flag off, (?-u) or (?-u:...), keeps the ASCII meaning; the flag
// itself is removed, since RE2 does not know it. Anything that the rewriting does not recognise
// is copied unchanged, so that RE2 still accepts or refuses the expression as it would the
// original.
#include <string>
#include <string_view>

namespace zandrel {

// RE2 has no Unicode word boundary, so a query is written in up to four forms, all for RE2:
enum class ExpressionForm {
  // For any text. Word boundaries of a Unicode scope are left out (`unicode_boundary` tells
  // whether there were any): the form then matches every line that the query matches, and more.
  unicode,
  // Exact on text of ASCII characters alone, where the Unicode classes and word boundaries mean
  // what RE2's own do (\s also holds the vertical tab, as Unicode white space does). Being free
  // of large Unicode classes, it compiles in a moment.
  ascii,
  // The Unicode form widened for finding the lines that the tagged form then decides: word
  // boundaries left out, and \w and \W outside classes as small classes that hold them (every
  // character beyond ASCII, and every one but ASCII's word characters). It matches every line that
  // the query matches, and compiles far smaller where \w is repeated.
  candidate,
  // Exact on a line of valid UTF-8 as `tag_line` writes it, word boundaries included: every
  // character stands between two tags that tell whether it is a word character, and RE2's own
  // \b reads those. The form is anchored at the start of the line and skips whole characters,
  // so RE2 decides it in one pass, in time linear in the line. It cannot give a word boundary of
  // an ASCII scope (`ascii_boundary`) as well: a query with both kinds has no exact form for text
  // beyond ASCII.
  tagged,
};

struct TranslatedExpression {
  std::string pattern;            // the expression to compile
  bool text_anchors = false;      // ^, $, \A or \z outside a class: their meaning depends on the text around a line
  bool unicode_boundary = false;  // \b or \B in a Unicode scope
  bool ascii_boundary = false;    // \b or \B in an ASCII scope
};

TranslatedExpression translate_expression(std::string_view query, ExpressionForm form = ExpressionForm::unicode);

// The line as the tagged form reads it, into `out`: each character between two tag bytes, "_" for
// a word character and "-" for any other. `line` is valid UTF-8.
void tag_line(std::string_view line, std::string& out);

// Text that every match of the query holds, found in the query's top-level sequence: a search can
// look for it first and test only the lines that hold it. Under case folding it is ASCII text
// without the letters that fold to characters beyond ASCII (k, s), and compares without case.
// Empty when the query has none (alternation at the top, or only classes and groups).
struct RequiredLiteral {
  std::string text;
  bool fold_case = false;
};

RequiredLiteral required_literal(std::string_view query);

// A guess at how rarely a byte occurs in source text (higher: rarer), for choosing what to look for.
int byte_rarity(unsigned char c);

}  // namespace zandrel
