#pragma once
#include <optional>
#include <string>

namespace zandrel {

// 16 bytes from the operating system's random source as 32 hex digits, or nothing when it cannot
// give them (never a weaker substitute).
std::optional<std::string> random_key();

}  // namespace zandrel
