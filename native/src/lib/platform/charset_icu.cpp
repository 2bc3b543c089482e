// Body decoding by charset with ICU converters and the WHATWG label table.
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <vector>
#include <string_view>

#include "common/utf8.h"
#include "platform/charset.h"

namespace zandrel {
namespace {

// One WHATWG encoding, the ICU converter that decodes it and the lowercase labels that name it. An
// empty icu name marks the two encodings that decode_body_text handles itself, so they never reach
// ICU.
struct Encoding {
  std::string_view name;  // WHATWG name
  std::string_view icu;   // ICU converter name
  std::vector<std::string_view> labels;
};

// Labels are stored lowercase, which find_encoding relies on because it lowercases its input
// before comparing. Several WHATWG names decode through a wider ICU converter: GBK through
// GB18030, Shift_JIS through windows-31j and EUC-KR through windows-949.
const std::vector<Encoding>& encodings() {
  static const std::vector<Encoding> table = {
      {"UTF-8", "UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", "ibm-866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2", "ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"}},
      {"ISO-8859-3", "ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
      {"ISO-8859-4", "ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
      {"ISO-8859-5", "ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988"}},
      {"ISO-8859-6", "ISO-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7", "ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8", "ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", "ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", "ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", "ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", "ibm-1168", {"koi8-ru", "koi8-u"}},
      {"macintosh", "macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", "windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", "windows-1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", "windows-1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK", "GB18030", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", "GB18030", {"gb18030"}},
      {"Big5", "Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS", "windows-31j", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR", "windows-949", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
      {"replacement", "", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"UTF-16BE", "UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE", "UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", "", {"x-user-defined"}},
  };
  return table;
}

// Trims tab, LF, FF, CR and space at both ends, lowercases only A-Z, then scans every label of
// every encoding in table order. An empty or all-whitespace label yields nullptr. Example: " UTF8
// " becomes "utf8", which is found under UTF-8.
const Encoding* find_encoding(std::string_view label) {
  const char* ws = "\t\n\f\r ";
  auto first = label.find_first_not_of(ws);
  if (first == std::string_view::npos) return nullptr;
  // find_last_not_of cannot miss here, because a non-whitespace character was just found, so the
  // length last - first + 1 is at least 1.
  label = label.substr(first, label.find_last_not_of(ws) - first + 1);
  std::string lower(label);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (const auto& enc : encodings())
    for (auto l : enc.labels)
      if (l == lower) return &enc;
  return nullptr;
}

// A token character is visible ASCII other than the listed separators, so a space, a tab or a
// control character ends a token.
bool is_token_char(char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Case folding is ASCII-only: bytes outside A-Z compare as they are, and strings of different
// length never match.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Opens an ICU converter by name and sets the substitute callback, so malformed input is replaced
// instead of ending the conversion. If the converter cannot be opened, the bytes fall back to
// lossy UTF-8.
std::string decode_with_icu(std::string_view bytes, const char* converter) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(converter, &status);
  if (U_FAILURE(status) || !conv) return utf8_lossy(bytes);
  ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
  // The UnicodeString constructor converts the whole input through conv in one pass, so the
  // converter can be closed right after it.
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), conv, status);
  ucnv_close(conv);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// Rejects the value unless every byte is a tab or lies in 0x20-0x7E. It then parses a type token,
// '/', a subtype token and any number of "; name=value" parameters, where the value is a token or
// a quoted string with backslash escapes. Any syntax error empties the whole result, not just one
// parameter. Example: "text/plain; format=flowed; CHARSET=latin1" gives "latin1".
std::optional<std::string> content_type_charset(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  std::size_t i = 0;
  auto skip_ws = [&] {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  auto token = [&] {
    std::size_t start = i;
    while (i < value.size() && is_token_char(value[i])) ++i;
    return value.substr(start, i - start);
  };
  skip_ws();
  // The type must be a non-empty token directly followed by '/', so "json; charset=utf-16" fails
  // here.
  if (token().empty()) return std::nullopt;
  if (i >= value.size() || value[i] != '/') return std::nullopt;
  ++i;
  if (token().empty()) return std::nullopt;
  std::optional<std::string> charset;
  for (;;) {
    skip_ws();
    if (i >= value.size()) break;
    if (value[i] != ';') return std::nullopt;
    ++i;
    skip_ws();
    // A trailing ';' with nothing after it ends the parse without error.
    if (i >= value.size()) break;
    auto name = token();
    // The name must be followed directly by '=' with no spaces, so a bare "charset" is refused.
    if (name.empty() || i >= value.size() || value[i] != '=') return std::nullopt;
    ++i;
    std::string param;
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        char c = value[i++];
        // Inside quotes, a backslash makes the next character literal, so \" adds a quote to the
        // value instead of closing it.
        if (c == '\\' && i < value.size()) {
          param += value[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          param += c;
        }
      }
      // An unterminated quoted string invalidates the whole value.
      if (!closed) return std::nullopt;
    } else {
      auto t = token();
      if (t.empty()) return std::nullopt;
      param = std::string(t);
    }
    // The name is compared case-insensitively, and only the first charset parameter is kept. Later
    // parameters are still parsed, and a syntax error in them still rejects the value.
    if (iequal(name, "charset") && !charset) charset = std::move(param);
  }
  return charset;
}

// Returns the canonical WHATWG name rather than the matched label, so "latin1" gives
// "windows-1252".
std::optional<std::string> whatwg_encoding_for_label(std::string_view label) {
  if (const Encoding* enc = find_encoding(label)) return std::string(enc->name);
  return std::nullopt;
}

// The label is resolved first, but a byte-order mark, checked next, overrides it and is stripped.
// Only when there is no BOM does the label choose the decoder, and a missing, unparsable or
// unknown label means UTF-8.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  const Encoding* enc = nullptr;
  if (content_type)
    if (auto label = content_type_charset(*content_type)) enc = find_encoding(*label);
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_with_icu(bytes.substr(2), "UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return decode_with_icu(bytes.substr(2), "UTF-16BE");
  if (!enc || enc->name == "UTF-8") return utf8_lossy(bytes);
  // The replacement encoding turns any non-empty body into a single U+FFFD, and an empty body into
  // empty text.
  if (enc->name == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (enc->name == "x-user-defined") {
    std::string out;
    for (unsigned char c : bytes) {
      if (c < 0x80) {
        out += char(c);
      } else {
        // Each high byte b maps to U+F780 + (b - 0x80), written as three UTF-8 bytes. Example:
        // 0x80 gives U+F780, which is EF 9E 80.
        char32_t cp = 0xF780 + (c - 0x80);
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
      }
    }
    return out;
  }
  // The copy into std::string provides the terminating null that c_str needs, which a string_view
  // does not guarantee.
  return decode_with_icu(bytes, std::string(enc->icu).c_str());
}

}  // namespace zandrel
