/*
 * Draws 16 bytes from getrandom and spells them as 32 lowercase hex digits.
 */
#include "platform/random_key.h"

#include <sys/random.h>

#include <cerrno>

namespace zandrel {

std::optional<std::string> random_key() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += std::size_t(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  // High nibble first: byte 0xA7 gives b >> 4 = 10, 'a', then b & 15 = 7, '7'.
  for (unsigned char b : bytes) out += {hex[b >> 4], hex[b & 15]};
  return out;
}

}  // namespace zandrel
