#pragma once
// Decoding a response body by its Content-Type charset: WHATWG encoding labels, a byte-order mark
// overriding the label, malformed input replaced by U+FFFD. Decoding never fails.
#include <optional>
#include <string>
#include <string_view>

namespace zandrel {

// The `charset` parameter of a Content-Type value, when the value is visible ASCII, spaces and
// tabs and parses as a media type.
std::optional<std::string> content_type_charset(std::string_view content_type);
// The WHATWG encoding name of a label ("utf-8", "windows-1252", "UTF-16LE", ...), or nothing.
std::optional<std::string> whatwg_encoding_for_label(std::string_view label);
// The body as UTF-8 text: BOM first, then the Content-Type's charset, else UTF-8.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace zandrel
