#pragma once
// Writing a JSON string literal.
#include <string>
#include <string_view>

namespace zandrel {

// Appends `s` as a JSON string literal: escaped only where JSON requires it (quotation mark,
// backslash, control characters); every other byte is written as it is.
void append_json_string(std::string& out, std::string_view s);

}  // namespace zandrel
