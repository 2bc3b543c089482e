#include "workspace/ignore_stack.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "platform/files.h"
#include "workspace/beneath.h"
#include "workspace/walker.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

// An ignore file of a folder inside the walk: a link is followed only where it stays beneath the
// walked root, so that nothing outside it is read.
std::optional<std::string> read_ignore_file_within(int folder_fd, const char* name, const std::string& root,
                                                   std::string_view folder) {
  struct stat st{};
  if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISLNK(st.st_mode)) return read_regular_file_at(folder_fd, name, nullptr, O_NOFOLLOW);
  std::string relative =
      folder.size() > root.size() ? std::string(folder.substr(root == "/" ? 1 : root.size() + 1)) + "/" : "";
  auto at = resolve_beneath(root, relative + name);
  if (!at) return std::nullopt;
  auto fd = open_beneath_for_reading(*at);
  if (!fd || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = read_descriptor(fd->get());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::unique_ptr<IgnoreMatcher> matcher_of(std::optional<std::string> bytes) {
  if (!bytes) return nullptr;
  auto matcher = std::make_unique<IgnoreMatcher>(*bytes);
  if (matcher->empty()) return nullptr;
  return matcher;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The git folder of the repository whose `.git` entry sits in the folder open at `folder_fd`
// (or, with AT_FDCWD, in `folder`): `.git` itself, or in a linked worktree the folder that the
// `.git` file names ("gitdir: PATH", a relative PATH taken from the folder). Relative to the
// folder's descriptor, so no path length limits the depth of a repository below the root.
std::optional<std::string> git_folder_of(int folder_fd, std::string_view folder) {
  const std::string git = folder_fd == AT_FDCWD ? join(folder, ".git") : std::string(".git");
  struct stat st{};
  if (::fstatat(folder_fd, git.c_str(), &st, 0) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return git;
  auto text = read_regular_file_at(folder_fd, git.c_str());
  if (!text || !text->starts_with("gitdir:")) return std::nullopt;
  std::string dir = trim_ascii(std::string_view(*text).substr(7));
  if (dir.empty()) return std::nullopt;
  if (dir.front() != '/' && folder_fd == AT_FDCWD) dir = join(folder, dir);
  return dir;
}

// The repository's `info/exclude`, in the shared folder that "commondir" names if there is one.
std::optional<std::string> exclude_text_of(int folder_fd, const std::string& git_folder) {
  fs::path common = git_folder;
  if (auto named = read_regular_file_at(folder_fd, (common / "commondir").c_str())) {
    fs::path dir = trim_ascii(*named);
    common = dir.is_relative() ? common / dir : dir;
  }
  return read_regular_file_at(folder_fd, (common / "info" / "exclude").c_str());
}

// The repository as the user's configuration sees it: its git folder as an absolute path and the
// branch that HEAD names.
GitRepositoryInfo repository_info(int folder_fd, std::string_view folder, const std::string& git_folder) {
  GitRepositoryInfo info;
  info.git_dir = git_folder.front() == '/' ? git_folder : join(folder, git_folder);
  auto head = read_regular_file_at(folder_fd, (git_folder + "/HEAD").c_str());
  if (head) {
    std::string ref = trim_ascii(*head);
    if (ref.starts_with("ref:")) {
      ref = trim_ascii(std::string_view(ref).substr(4));
      if (ref.starts_with("refs/heads/")) info.branch = ref.substr(11);
    }
  }
  return info;
}

bool entry_exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

const RuleFolder* IgnoreStack::read_parents() {
  if (root_ == "/") return nullptr;
  std::vector<std::string> chain;
  fs::path p = fs::path(root_).parent_path();
  for (;;) {
    chain.push_back(p.string());
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  std::reverse(chain.begin(), chain.end());
  for (auto& folder_path : chain) {
    auto folder = std::make_unique<RuleFolder>();
    RuleNames names{entry_exists(join(folder_path, ".ignore")), entry_exists(join(folder_path, ".gitignore")),
                    entry_exists(join(folder_path, ".git")) || entry_exists(join(folder_path, ".jj"))};
    read_folder(*folder, parents_.empty() ? nullptr : parents_.back().get(), AT_FDCWD, folder_path, names);
    parents_.push_back(std::move(folder));
  }
  return parents_.empty() ? nullptr : parents_.back().get();
}

void IgnoreStack::read_folder(RuleFolder& folder, const RuleFolder* parent, int folder_fd, std::string_view path,
                              const RuleNames& names) {
  folder = RuleFolder{};
  folder.skip = path.ends_with('/') ? path.size() : path.size() + 1;
  folder.parent = parent;
  folder.level = parent ? parent->level + 1 : 0;
  load_rules(folder, folder_fd, path, names);
}

// `folder_fd` is the folder's descriptor inside the walk, or AT_FDCWD for a folder above the
// root, named by its path.
void IgnoreStack::load_rules(RuleFolder& folder, int folder_fd, std::string_view path, const RuleNames& names) {
  auto in_folder = [&](const char* name) {
    return matcher_of(folder_fd == AT_FDCWD ? read_regular_file_at(AT_FDCWD, join(path, name).c_str())
                                            : read_ignore_file_within(folder_fd, name, root_, path));
  };
  const RuleFolder* parent = folder.parent;
  if (names.ignore) folder.ignore = in_folder(".ignore");
  folder.top = names.git ? &folder : parent ? parent->top : nullptr;
  if (folder.top && names.gitignore) folder.gitignore = in_folder(".gitignore");
  if (names.git) {
    GitRepositoryInfo repo;
    if (auto git = git_folder_of(folder_fd, path)) {
      folder.exclude = matcher_of(exclude_text_of(folder_fd, *git));
      repo = repository_info(folder_fd, path, *git);
    }
    folder.global = global_rules(repo, folder_fd, path);
  }
  folder.with_ignore = folder.ignore ? &folder : parent ? parent->with_ignore : nullptr;
  folder.with_gitignore = folder.gitignore ? &folder : parent ? parent->with_gitignore : nullptr;
}

// The global excludes file for the repository whose top is the folder: a relative name is
// taken from that folder. Each file is read once per walk.
const IgnoreMatcher* IgnoreStack::global_rules(const GitRepositoryInfo& repo, int folder_fd, std::string_view path) {
  auto file = global_excludes_file(repo);
  if (!file) return nullptr;
  const bool relative = file->is_relative();
  std::string key = relative ? join(path, file->string()) : file->string();
  auto [it, added] = globals_.try_emplace(key);
  if (added) {
    it->second = matcher_of(relative && folder_fd != AT_FDCWD ? read_regular_file_at(folder_fd, file->c_str())
                                                              : read_regular_file_at(AT_FDCWD, key.c_str()));
  }
  return it->second.get();
}

bool IgnoreStack::ignored(const RuleFolder& folder, std::string_view path, bool is_dir) const {
  for (const RuleFolder* f = folder.with_ignore; f; f = f->parent ? f->parent->with_ignore : nullptr) {
    IgnoreMatch m = f->ignore->match(f->relative(path), is_dir);
    if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
  }
  const RuleFolder* top = folder.top;
  if (!top) return false;
  for (const RuleFolder* f = folder.with_gitignore; f && f->level >= top->level;
       f = f->parent ? f->parent->with_gitignore : nullptr) {
    IgnoreMatch m = f->gitignore->match(f->relative(path), is_dir);
    if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
  }
  if (top->exclude) {
    IgnoreMatch m = top->exclude->match(top->relative(path), is_dir);
    if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
  }
  return top->global && top->global->match(top->relative(path), is_dir) == IgnoreMatch::Ignore;
}

}  // namespace zandrel
