#pragma once
// Rewrites a search expression written in the common Perl-style syntax into one for RE2 with the
// Unicode meaning of the class escapes: RE2 alone reads \d, \w and \s (and \D, \W, \S) as ASCII
// classes. Here \d is a decimal digit of any script (Nd), \w a word character (alphabetic, mark,
// decimal digit, connector punctuation, join control) and \s white space in the Unicode sense.
// A scope that turns the `u` flag off, (?-u) or (?-u:...), keeps the ASCII meaning; the flag
// itself is removed, since RE2 does not know it. \b and \B stay with RE2's ASCII word boundary.
// Anything that the rewriting does not recognise is copied unchanged, so that RE2 still accepts
// or refuses the expression as it would the original.
#include <string>
#include <string_view>

namespace zandrel {

struct TranslatedExpression {
  std::string pattern;        // the expression to compile
  bool text_anchors = false;  // ^, $, \A or \z outside a class: their meaning depends on the text around a line
  bool any_byte = false;      // \C: it matches any byte, a line break included
};

TranslatedExpression translate_expression(std::string_view query);

}  // namespace zandrel
