/*
 * Unicode text helpers: ASCII detection eight bytes at a time, lower-casing with an ASCII fast
 * path and ICU's root-locale full mapping otherwise, and trimming of White_Space code points at
 * both ends. Trimming decodes UTF-8 forward at the start and steps back over continuation bytes at
 * the end, so it never cuts inside a code point.
 */
#include "workspace/text_case.h"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zandrel {
namespace {

bool is_white_space(char32_t c) {
  // U+200B lies outside 0x2000..0x200A, so a zero-width space is kept, as the test shows.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `i` of valid UTF-8 text, and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return len = 1, c;
  if (c < 0xE0 && i + 1 < s.size()) return len = 2, ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  if (c < 0xF0 && i + 2 < s.size()) return len = 3, ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  if (i + 3 < s.size())
    return len = 4, ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  // A lead byte whose sequence runs past the end yields U+FFFD with length 1, so the callers'
  // loops still advance by one byte.
  return len = 1, 0xFFFD;
}

}  // namespace

bool is_ascii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t word;
    // memcpy reads the eight bytes without any alignment requirement.
    std::memcpy(&word, p, 8);
    // The mask picks the high bit of each of the eight bytes; any set bit means a non-ASCII byte.
    if (word & 0x8080808080808080ULL) return false;
    p += 8;
    n -= 8;
  }
  for (; n; --n, ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

std::string unicode_lower(std::string_view text) {
  // On ASCII text, adding 32 maps 'A'..'Z' to 'a'..'z', so "App.TSX" becomes "app.tsx" without
  // ICU.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale applies no language rules; the full mapping may lengthen text, so İ becomes
  // two code points.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  // Leading: decode forward.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = 1;
    if (!is_white_space(decode_at(text, start, len))) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t i = end - 1;
    while (i > start && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    std::size_t len = 1;
    if (!is_white_space(decode_at(text, i, len))) break;
    end = i;
  }
  // The result views the input, so the caller's text must outlive it.
  return text.substr(start, end - start);
}

}  // namespace zandrel
