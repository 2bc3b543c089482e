#pragma once
// Opening a project folder and the project snapshot (root, tree, index, empty change list).
#include <expected>
#include <filesystem>
#include <string>

#include "commands/json.h"

namespace zandrel {

class AppHandle;
struct ProjectState;

inline constexpr const char* kSelectProjectFolder = "Select a project folder.";
inline constexpr const char* kRootNotUnicode = "The project folder's path is not valid Unicode text.";

// The snapshot of a canonical root; keys sorted at every level.
std::expected<Json, std::string> project_snapshot(const std::filesystem::path& root);

// Makes the folder's canonical path the open root, enters it first in the recent projects and
// answers its snapshot.
std::expected<Json, std::string> open_project(const AppHandle& app, ProjectState& state,
                                              const std::filesystem::path& folder);

}  // namespace zandrel
