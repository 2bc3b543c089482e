/*
 * Validation and lossy conversion both walk the bytes through sequence_length, which checks the
 * lead byte and the continuation ranges. is_valid_utf8 stops at the first bad sequence. utf8_lossy
 * writes U+FFFD for the bad sequence, skips its maximal invalid subpart, and keeps valid sequences
 * byte for byte.
 */
#include "common/utf8.h"

namespace zandrel {
namespace {

// Length of the valid sequence starting at `i`, or the length of its maximal invalid subpart
// (at least 1) negated.
int sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  // The narrowed second-byte ranges after E0, ED, F0 and F4 refuse overlong forms, surrogates and
  // values above U+10FFFF. Lead bytes 80..C1 and F5..FF return -1.
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) need = 2, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else return -1;
  for (int k = 1; k <= need; ++k) {
    // A sequence cut off by the end counts only the bytes seen as invalid: E2 82 at the end
    // returns -2.
    if (i + k >= s.size()) return -k;
    unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return -k;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    int n = sequence_length(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    int n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      // EF BF BD is the UTF-8 encoding of U+FFFD. Each invalid subpart becomes one replacement
      // character.
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace zandrel
