#include "workspace/text_case.h"

#include <gtest/gtest.h>

namespace zandrel {
namespace {

TEST(UnicodeLower, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"App.TSX", "app.tsx"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},           // ÉTÉ
      {"\xE2\x84\xAA", "k"},                                  // Kelvin sign
      {"\xC4\xB0", "i\xCC\x87"},                              // İ: full mapping, two code points
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},               // final sigma
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

TEST(TrimUnicodeSpace, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a b \t", "a b"},
      {"\xE3\x80\x80" "x\xC2\xA0", "x"},       // ideographic space, no-break space
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},  // zero-width space is not white space
      {"x\r", "x"},
      {" \xC2\x85 ", ""},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zandrel
