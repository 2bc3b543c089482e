#include "workspace/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/utf8.h"
#include "platform/sys_error.h"
#include "workspace/beneath.h"
#include "workspace/paths.h"
#include "workspace/walker.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

// Opens a folder for listing where `at` leads (never through a link at the last step, even one
// put there meanwhile).
std::expected<int, std::string> open_listing(const BeneathPath& at) {
  if (at.tail.size() > 1) return std::unexpected(system_error_text(at.unreachable_errno));
  const char* name = at.tail.empty() ? "." : at.tail.front().c_str();
  int fd = ::openat(at.folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  return fd;
}

// Lists the folder open at `fd` (taken over). `raw` is its project-relative path as the names
// on disk spell it, `rel` the same as display text. Sub-folders are opened relative to `fd`
// without following links; a link to a folder is listed only where it leads inside the root and
// not into a protected folder, so nothing outside the project is listed at any moment.
std::vector<TreeNode> list_folder(const fs::path& root, int fd, const std::string& raw, const std::string& rel,
                                  unsigned depth) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return {};
  }
  struct Listed {
    TreeEntry entry;
    bool is_link = false;
  };
  std::vector<Listed> entries;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = d->d_type == DT_DIR;
    bool is_link = d->d_type == DT_LNK;
    if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      struct stat st{};
      if (d->d_type == DT_UNKNOWN && ::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        is_link = S_ISLNK(st.st_mode);
      is_dir = ::fstatat(fd, d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(Listed{TreeEntry{std::string(name), is_dir}, is_link});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Listed& a, const Listed& b) { return tree_entry_order(a.entry, b.entry); });
  if (entries.size() > TREE_ENTRY_LIMIT) entries.resize(TREE_ENTRY_LIMIT);

  std::vector<TreeNode> nodes;
  nodes.reserve(entries.size());
  for (auto& [entry, is_link] : entries) {
    if (is_skipped_dir(entry.name) || !is_addressable_name(entry.name)) continue;
    TreeNode node;
    node.name = utf8_lossy(entry.name);
    node.path = rel.empty() ? node.name : rel + "/" + node.name;
    std::replace(node.path.begin(), node.path.end(), '\\', '/');
    if (is_protected_path(node.path)) continue;
    node.is_directory = entry.is_directory;
    if (entry.is_directory && depth > 0) {
      std::string child_raw = raw.empty() ? entry.name : raw + "/" + entry.name;
      int child = -1;
      if (!is_link) {
        child = ::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      } else if (auto at = resolve_beneath(root, child_raw); at && !at->is_protected) {
        if (auto opened = open_listing(*at)) child = *opened;
      }
      node.children = child >= 0 ? list_folder(root, child, child_raw, node.path, depth - 1) : std::vector<TreeNode>{};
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
  const std::string raw = folder == root ? std::string() : folder.lexically_relative(root).string();
  auto at = resolve_beneath(root, raw);
  if (!at) return std::unexpected(std::move(at.error()));
  auto fd = open_listing(*at);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return list_folder(root, *fd, raw, relative_display_path(root, folder), depth);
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
