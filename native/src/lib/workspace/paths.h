#pragma once
// The open root and path safety: every project path a command takes goes through here, and the
// files themselves are reached through resolve_beneath (workspace/beneath.h).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zandrel {

struct ProjectState;

inline constexpr const char* kOpenProjectFirst = "Open a project first.";
inline constexpr const char* kProjectGone = "The opened project folder is no longer available.";
inline constexpr const char* kPathOutside = "Path is outside the opened project.";
inline constexpr const char* kPathResolvesOutside = "Path resolves outside the opened project.";
inline constexpr const char* kInvalidProjectPath = "Invalid project path";

// The final path of an existing file or folder (links resolved), or the system's error text.
std::expected<std::filesystem::path, std::string> canonicalize(const std::filesystem::path& path);
// Exists and is a folder, links followed; any failure counts as no.
bool is_folder(const std::filesystem::path& path);
// Component-by-component equality of two paths.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The open root, tested and canonicalized afresh; the project lock is held only for the copy.
std::expected<std::filesystem::path, std::string> current_root(ProjectState& state);
// The root joined with the components of a project-relative text (empty and "." parts dropped),
// without any test.
std::filesystem::path join_project_path(const std::filesystem::path& root, std::string_view relative);
// Text of `path` relative to `root` with "/" separators; the whole path when outside.
std::string relative_display_path(const std::filesystem::path& root, const std::filesystem::path& path);
// Whether a project-relative text names a protected secret file, judged on the text and on the
// path that resolution makes of it (empty and "." parts dropped). Commands do not ask this
// themselves: is_protected_path (workspace/beneath.h) judges a text and the path it reached.
bool is_protected_secret_file(std::string_view relative);

}  // namespace zandrel
