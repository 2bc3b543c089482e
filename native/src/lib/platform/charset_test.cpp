// Body decoding by charset: the Content-Type parameter, the WHATWG labels and BOM sniffing.
#include <gtest/gtest.h>

#include "platform/charset.h"

namespace zandrel {
namespace {

// Each case pairs a header value with the expected charset, or with nullopt where the whole value
// must be rejected. The result keeps the parameter's own case, as "UTF-16LE" shows.
TEST(Charset, ContentTypeParameter) {
  struct Case {
    std::string value;
    std::optional<std::string> charset;
  };
  std::vector<Case> cases = {
      {"application/json; charset=utf-8", "utf-8"},
      {"application/json;charset=\"UTF-16LE\"", "UTF-16LE"},
      {"text/plain; format=flowed; CHARSET=latin1", "latin1"},
      {"text/plain;\tcharset=koi8-r ", "koi8-r"},
      {"application/json", std::nullopt},
      {"json; charset=utf-16", std::nullopt},                 // no subtype: not a media type
      {"text/plain; charset", std::nullopt},                   // a parameter without a value
      {"text/plain; charset=\"utf-16", std::nullopt},          // unclosed quote
      {"text/pl\xC3\xA4in; charset=utf-16", std::nullopt},      // not visible ASCII
  };
  // The header value is streamed with each failure, so a failing case is named in the output.
  for (const auto& c : cases) EXPECT_EQ(content_type_charset(c.value), c.charset) << c.value;
}

// Labels resolve to canonical names regardless of surrounding whitespace and letter case. utf-32,
// an unknown word and the empty label resolve to nothing.
TEST(Charset, WhatwgLabels) {
  std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {" UTF8 ", "UTF-8"},          {"latin1", "windows-1252"}, {"US-ASCII", "windows-1252"},
      {"unicode", "UTF-16LE"},      {"utf-16", "UTF-16LE"},     {"unicodeFFFE", "UTF-16BE"},
      {"gb2312", "GBK"},            {"sjis", "Shift_JIS"},      {"iso-2022-kr", "replacement"},
      {"x-user-defined", "x-user-defined"}, {"utf-32", std::nullopt}, {"klingon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [label, name] : cases) EXPECT_EQ(whatwg_encoding_for_label(label), name) << label;
}

TEST(Charset, Decoding) {
  struct Case {
    std::string bytes;
    std::optional<std::string> content_type;
    std::string text;
  };
  // A BOM either overrides the label or stands in for a missing one. With no header, "\xC2\xFF" is
  // lossy UTF-8 and yields two U+FFFD: one for the cut-off sequence and one for 0xFF. The unknown
  // label "nonsense" also falls back to UTF-8, so a lone 0xE9 becomes U+FFFD.
  std::vector<Case> cases = {
      {"\x80 \xE9", "text/plain; charset=latin1", "\xE2\x82\xAC \xC3\xA9"},  // windows-1252, not ISO 8859-1
      {"\xEF\xBB\xBF" "a", "text/plain; charset=latin1", "a"},               // the BOM wins and is removed
      {std::string("\xFF\xFE" "a\0", 4), std::nullopt, "a"},
      {std::string("\0a", 2), "text/plain; charset=utf-16be", "a"},
      {std::string("\0\xD8", 2), "text/plain; charset=utf-16le", "\xEF\xBF\xBD"},  // unpaired surrogate
      {"\x82\xA0", "text/plain; charset=shift_jis", "\xE3\x81\x82"},
      {"\xC2\xFF", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"anything", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
      {"a\x80", "text/plain; charset=x-user-defined", "a\xEF\x9E\x80"},
      {"\xE9", "text/plain; charset=nonsense", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // The string_view points into the case's own string, which outlives the call.
    auto ct = c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    EXPECT_EQ(decode_body_text(c.bytes, ct), c.text) << c.bytes;
  }
}

}  // namespace
}  // namespace zandrel
