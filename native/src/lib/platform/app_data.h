#pragma once
// The per-user application-data folder, named after the identifier.
#include <expected>
#include <filesystem>
#include <string>

namespace zandrel {

inline constexpr const char* kAppIdentifier = "com.orvane.zandrel";

// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>; "unknown path" when
// neither can be resolved.
std::expected<std::filesystem::path, std::string> application_data_dir();

// The user's home folder as the toolkit reports it ($HOME, else the password database).
std::string home_dir();

}  // namespace zandrel
