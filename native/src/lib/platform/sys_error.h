#pragma once
// The system's text for a failed file-system operation: its message, then " (os error N)".
#include <string>
#include <system_error>

namespace zandrel {

std::string system_error_text(int errnum);
std::string system_error_text(const std::error_code& ec);

}  // namespace zandrel
