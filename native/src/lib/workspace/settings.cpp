/*
 * Reads and writes the recent-projects list kept as settings.json in the application data folder,
 * and updates that list in memory. load_settings resolves the file through settings_path, reads it
 * under a size cap, checks UTF-8 and passes the text to deserialize_settings, and any failure
 * along the way becomes an empty Settings. save_settings creates the folder and replaces the file
 * with serialize_settings output, returning the first error's text. enter_recent_project calls
 * remove_recent_entry so each path appears once, newest first.
 */
#include "workspace/settings.h"

#include <algorithm>

#include "commands/json.h"
#include "common/utf8.h"
#include "platform/app_handle.h"
#include "platform/files.h"

namespace zandrel {
namespace {

constexpr std::string_view kKey = "recentProjects";
// Far above what twelve entries take: a larger file is not ours to read.
constexpr std::size_t kMaxSettingsBytes = std::size_t(16) << 20;

// Appends the fixed suffix used by type and shape errors; the missing-field and duplicate-field
// messages are returned without it.
std::string settings_parse_error_text(std::string_view what) {
  return std::string(what) + ", expected struct Settings";
}

// Fails on a non-array or at the first non-string element, so ["A", 1] rejects the whole record
// instead of keeping "A".
std::expected<std::vector<std::string>, std::string> string_list(const Json& value) {
  if (!value.is_array()) return std::unexpected(settings_parse_error_text("invalid type for `recentProjects`"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return std::unexpected(settings_parse_error_text("invalid type in `recentProjects`"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::expected<std::filesystem::path, std::string> settings_path(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "settings.json";
}

// Every failure, from an unresolvable folder to a parse error, yields the same empty record.
Settings load_settings(const AppHandle& app) {
  auto path = settings_path(app);
  if (!path) return {};
  auto bytes = read_file_bytes(*path, kMaxSettingsBytes);
  // UTF-8 is checked before parsing, so a list holding the byte 0xFF loads as empty.
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  auto settings = deserialize_settings(*bytes);
  return settings ? std::move(*settings) : Settings{};
}

std::expected<Settings, std::string> deserialize_settings(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(settings_parse_error_text("byte-order mark"));
  // The key must occur exactly once at the top level; the parser alone would keep the last one.
  int key_count = 0;
  // Only key events at depth 1 count, so {"x": {"recentProjects": 1}} adds nothing; returning true
  // keeps every value in the parsed result.
  Json::parser_callback_t count_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string() && parsed.get_ref<const std::string&>() == kKey)
      ++key_count;
    return true;
  };
  auto parsed = read_json(text, kJsonDepthLimit, count_keys);
  if (!parsed) return std::unexpected(settings_parse_error_text(parsed.error()));
  Json value = std::move(*parsed);
  if (value.is_object()) {
    if (key_count == 0) return std::unexpected("missing field `recentProjects`");
    if (key_count > 1) return std::unexpected("duplicate field `recentProjects`");
    auto list = string_list(value[std::string(kKey)]);
    if (!list) return std::unexpected(list.error());
    return Settings{std::move(*list)};
  }
  // List form: exactly one element, the list itself; [["A"], ["B"]] fails as "invalid length 2,
  // expected struct Settings".
  if (value.is_array()) {
    if (value.size() != 1)
      return std::unexpected(settings_parse_error_text("invalid length " + std::to_string(value.size())));
    auto list = string_list(value[0]);
    if (!list) return std::unexpected(list.error());
    return Settings{std::move(*list)};
  }
  return std::unexpected(settings_parse_error_text("invalid type"));
}

std::string serialize_settings(const Settings& settings) {
  OrderedJson out = OrderedJson::object();
  out[std::string(kKey)] = settings.recent_projects;
  // Two-space indent and no ASCII escaping; the replace handler substitutes invalid UTF-8 instead
  // of throwing during dump.
  return out.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::expected<void, std::string> save_settings(const AppHandle& app, const Settings& settings) {
  auto path = settings_path(app);
  if (!path) return std::unexpected(path.error());
  // The folder is created first, so a nested data folder that does not exist yet still gets its
  // file.
  if (auto made = create_folders(path->parent_path()); !made) return std::unexpected(made.error().text);
  if (auto written = replace_file_atomically(*path, serialize_settings(settings)); !written)
    return std::unexpected(written.error().text);
  return {};
}

// Byte-exact comparison removes every equal entry; "/X" and "/x/" survive removing "/x".
void remove_recent_entry(std::vector<std::string>& list, std::string_view text) {
  std::erase_if(list, [&](const std::string& entry) { return entry == text; });
}

void enter_recent_project(Settings& settings, const std::string& root_text) {
  remove_recent_entry(settings.recent_projects, root_text);
  settings.recent_projects.insert(settings.recent_projects.begin(), root_text);
  // Trimming follows the insert, so 15 old entries plus a new path make 16, which are cut to the
  // new path and the first 11 old ones.
  if (settings.recent_projects.size() > MAX_RECENT_PROJECTS) settings.recent_projects.resize(MAX_RECENT_PROJECTS);
}

}  // namespace zandrel
