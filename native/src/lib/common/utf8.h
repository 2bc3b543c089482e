#pragma once
// UTF-8 checks and lossy conversion (each maximal invalid subsequence becomes U+FFFD).
#include <string>
#include <string_view>

namespace zandrel {

bool is_valid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

}  // namespace zandrel
