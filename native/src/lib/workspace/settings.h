#pragma once
// settings.json in the application-data folder: the recent projects, newest first.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

class AppHandle;

inline constexpr std::size_t MAX_RECENT_PROJECTS = 12;

struct Settings {
  std::vector<std::string> recent_projects;
};

std::expected<std::filesystem::path, std::string> settings_path(const AppHandle& app);
// Never fails: a missing, unreadable, oversized or invalid file, or one that is no regular file,
// gives the default record.
Settings load_settings(const AppHandle& app);
// Accepts {"recentProjects": [...]} (other keys ignored, the key exactly once) or [[...]].
std::expected<Settings, std::string> deserialize_settings(std::string_view text);
// Pretty-printed with a two-space indent, no line break after the closing brace.
std::string serialize_settings(const Settings& settings);
// Replaces settings.json atomically; the first failure's message.
std::expected<void, std::string> save_settings(const AppHandle& app, const Settings& settings);

void remove_recent_entry(std::vector<std::string>& list, std::string_view text);
// Moves or inserts `root_text` to the front and keeps at most MAX_RECENT_PROJECTS entries.
void enter_recent_project(Settings& settings, const std::string& root_text);

}  // namespace zandrel
