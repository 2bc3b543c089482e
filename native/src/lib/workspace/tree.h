#pragma once
// The project tree: a bounded, sorted listing of the open folder with skipped names and protected
// files left out.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/json.h"

namespace zandrel {

inline constexpr unsigned TREE_DEPTH = 5;
inline constexpr std::size_t TREE_ENTRY_LIMIT = 500;

struct TreeNode {
  std::string name;
  std::string path;
  bool is_directory = false;
  std::optional<std::vector<TreeNode>> children;  // none for files and at the depth limit
};

struct TreeEntry {
  std::string name;  // raw bytes of the entry's name
  bool is_directory = false;
};

// Folders first, then names byte by byte.
bool tree_entry_order(const TreeEntry& a, const TreeEntry& b);

// The nodes of `folder`, or the system's error text when it cannot be listed.
std::expected<std::vector<TreeNode>, std::string> build_tree(const std::filesystem::path& root,
                                                             const std::filesystem::path& folder, unsigned depth);

// Keys in declaration order (`project_tree`), and sorted (inside the snapshot).
OrderedJson serialize_tree(const std::vector<TreeNode>& nodes);
Json tree_to_value(const std::vector<TreeNode>& nodes);

}  // namespace zandrel
