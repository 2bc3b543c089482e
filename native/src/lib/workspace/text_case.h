#pragma once
// Unicode text helpers of the workspace: lower-casing and white space.
#include <string>
#include <string_view>

namespace zandrel {

// The Unicode default (full) lower-case mapping of UTF-8 text; invalid sequences become U+FFFD.
std::string unicode_lower(std::string_view text);
// Whether the text is plain ASCII.
bool is_ascii(std::string_view text);
// The text without Unicode white space (the White_Space property) at both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zandrel
