#include "workspace/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/utf8.h"
#include "platform/sys_error.h"
#include "workspace/paths.h"
#include "workspace/walker.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

// Lists the folder open at `fd` (taken over). Subfolders are opened relative to it, so that no
// path length limits the depth.
std::expected<std::vector<TreeNode>, std::string> list_folder(int fd, const std::string& rel, unsigned depth) {
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(system_error_text(error));
  }
  std::vector<TreeEntry> entries;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = d->d_type == DT_DIR;
    if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      struct stat st{};
      is_dir = ::fstatat(fd, d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(TreeEntry{std::string(name), is_dir});
  }
  std::stable_sort(entries.begin(), entries.end(), tree_entry_order);
  if (entries.size() > TREE_ENTRY_LIMIT) entries.resize(TREE_ENTRY_LIMIT);

  std::vector<TreeNode> nodes;
  nodes.reserve(entries.size());
  for (auto& entry : entries) {
    if (is_skipped_dir(entry.name)) continue;
    TreeNode node;
    node.name = utf8_lossy(entry.name);
    node.path = rel.empty() ? node.name : rel + "/" + node.name;
    std::replace(node.path.begin(), node.path.end(), '\\', '/');
    if (is_protected_secret_file(node.path)) continue;
    node.is_directory = entry.is_directory;
    if (entry.is_directory && depth > 0) {
      int child = ::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      auto children = list_folder(child, node.path, depth - 1);
      node.children = children ? std::move(*children) : std::vector<TreeNode>{};
    }
    nodes.push_back(std::move(node));
  }
  ::closedir(dir);
  return nodes;
}

template <class J>
J node_json(const TreeNode& node) {
  J out = J::object();
  out["name"] = node.name;
  out["path"] = node.path;
  out["type"] = node.is_directory ? "directory" : "file";
  if (node.children) {
    J children = J::array();
    for (const auto& child : *node.children) children.push_back(node_json<J>(child));
    out["children"] = std::move(children);
  } else {
    out["children"] = nullptr;
  }
  return out;
}

}  // namespace

bool tree_entry_order(const TreeEntry& a, const TreeEntry& b) {
  if (a.is_directory != b.is_directory) return a.is_directory;
  return a.name < b.name;  // char_traits<char> compares as unsigned bytes
}

std::expected<std::vector<TreeNode>, std::string> build_tree(const fs::path& root, const fs::path& folder,
                                                             unsigned depth) {
  std::string rel = relative_display_path(root, folder);
  return list_folder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), rel, depth);
}

OrderedJson serialize_tree(const std::vector<TreeNode>& nodes) {
  OrderedJson out = OrderedJson::array();
  for (const auto& node : nodes) out.push_back(node_json<OrderedJson>(node));
  return out;
}

Json tree_to_value(const std::vector<TreeNode>& nodes) {
  Json out = Json::array();
  for (const auto& node : nodes) out.push_back(node_json<Json>(node));
  return out;
}

}  // namespace zandrel
