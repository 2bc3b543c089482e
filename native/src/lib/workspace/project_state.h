#pragma once
// The open project, a managed state kept between commands.
#include <filesystem>
#include <optional>

#include "common/guarded.h"

namespace zandrel {

inline constexpr const char* kProjectLockFailed = "Project lock failed";

// The open project: its canonical root, absent until a folder is opened.
struct ProjectState {
  Guarded<std::optional<std::filesystem::path>> root;
};

}  // namespace zandrel
