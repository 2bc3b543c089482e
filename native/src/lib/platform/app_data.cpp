#include "platform/app_data.h"

#include <glib.h>

#include <cstdlib>

namespace zandrel {

std::expected<std::filesystem::path, std::string> application_data_dir() {
  // Relative values are ignored, as the XDG base directory rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
    return std::filesystem::path(xdg) / kAppIdentifier;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  return std::unexpected<std::string>("unknown path");
}

std::string home_dir() {
  const char* home = g_get_home_dir();
  return home ? home : "";
}

}  // namespace zandrel
