#pragma once
// The ignore rules in force at each folder of a walk. Every folder from the file-system root
// down contributes its own: `.ignore` files always, also above the walked root; inside a git
// repository (a `.git` or `.jj` entry in the folder or above it) the `.gitignore` files from the
// repository's top down, then the repository's `info/exclude`, then the user's global excludes
// file. The first source that has a say decides, in that order, and among files of one kind the
// deepest folder's: an entry is ignored when that answer is "ignore".
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/ignore_matcher.h"

namespace zandrel {

struct GitRepositoryInfo;

// Which of the names that make rules a folder holds.
struct RuleNames {
  bool ignore = false;     // `.ignore`
  bool gitignore = false;  // `.gitignore`
  bool git = false;        // `.git` or `.jj`: the top of a repository
};

// The ignore rules that one folder contributes, linked to the folders above it.
struct RuleFolder {
  std::size_t skip = 0;  // where the names below the folder begin in a path: its length and "/"
  int level = 0;         // 0 for the file-system root, one more for each folder below
  std::unique_ptr<IgnoreMatcher> ignore;
  std::unique_ptr<IgnoreMatcher> gitignore;
  std::unique_ptr<IgnoreMatcher> exclude;  // info/exclude of the repository whose top this is
  const IgnoreMatcher* global = nullptr;   // the user's global excludes, as read for that repository
  const RuleFolder* parent = nullptr;
  // The nearest folders, this one or above: with `.ignore` rules, with `.gitignore` rules, and the
  // repository's top (the folder holding `.git` or `.jj`).
  const RuleFolder* with_ignore = nullptr;
  const RuleFolder* with_gitignore = nullptr;
  const RuleFolder* top = nullptr;

  std::string_view relative(std::string_view entry) const { return entry.substr(skip); }
};

// The rules of one walk from `root` (a canonical folder path). Folders inside the walk are read
// through their descriptors: an ignore file there that is a link is followed only where it stays
// beneath the root, so that nothing outside it is read. The global excludes file is read once per
// walk for each file that a repository's configuration names.
class IgnoreStack {
 public:
  explicit IgnoreStack(std::string root) : root_(std::move(root)) {}
  IgnoreStack(const IgnoreStack&) = delete;
  IgnoreStack& operator=(const IgnoreStack&) = delete;

  // Reads the rules of the folders above the root, outermost first; the innermost of them, the
  // parent of the root's rules (none when the root is "/"). Called once, before the root's folder.
  const RuleFolder* read_parents();
  // Reads into `folder` the rules of the folder at `path` (the root or a folder below it, whose
  // own path begins every path asked about it), open at `folder_fd`, holding `names`, below
  // `parent`.
  void read_folder(RuleFolder& folder, const RuleFolder* parent, int folder_fd, std::string_view path,
                   const RuleNames& names);
  // Whether the entry at `path` (absolute, directly in the folder of `folder`) is ignored.
  bool ignored(const RuleFolder& folder, std::string_view path, bool is_dir) const;

 private:
  void load_rules(RuleFolder& folder, int folder_fd, std::string_view path, const RuleNames& names);
  const IgnoreMatcher* global_rules(const GitRepositoryInfo& repo, int folder_fd, std::string_view path);

  std::string root_;
  std::vector<std::unique_ptr<RuleFolder>> parents_;
  std::map<std::string, std::unique_ptr<IgnoreMatcher>> globals_;
};

}  // namespace zandrel
