#pragma once
// The default window icon: 16 x 16 pixels of RGBA taken at build time from icons/icon.ico.

namespace zandrel {

extern const unsigned char kWindowIconRgba[1024];

}  // namespace zandrel
