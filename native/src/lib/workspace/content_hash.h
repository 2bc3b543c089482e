#pragma once
// The content hash: SHA-256 of a byte sequence as 64 lower-case hexadecimal characters.
#include <string>
#include <string_view>

namespace zandrel {

std::string hash_bytes(std::string_view bytes);

}  // namespace zandrel
