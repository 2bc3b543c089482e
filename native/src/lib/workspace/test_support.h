#pragma once
// Test helpers of the workspace: the platform's (temporary folders, files, environment) and walks.
#include <filesystem>
#include <set>
#include <string>

#include "platform/test_support.h"
#include "workspace/walker.h"

namespace zandrel::testing {

// Project-relative texts of the regular files that the walk of `root` yields.
inline std::set<std::string> walked_files(const std::filesystem::path& root) {
  std::set<std::string> out;
  project_walk(root, [&](const WalkEntry& e) {
    if (e.type == EntryType::File) out.insert(walk_relative_text(root.string(), e.path));
    return true;
  });
  return out;
}

}  // namespace zandrel::testing
