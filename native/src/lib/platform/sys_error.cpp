#include "platform/sys_error.h"

#include <cstring>

namespace zandrel {

std::string system_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string system_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return system_error_text(ec.value());
  return ec.message();
}

}  // namespace zandrel
