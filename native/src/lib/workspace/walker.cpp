#include "workspace/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/utf8.h"
#include "platform/files.h"
#include "workspace/beneath.h"
#include "workspace/ignore_matcher.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

// The ignore rules that one folder contributes.
struct RuleFolder {
  std::string path;  // absolute, no trailing "/" (except the file-system root)
  std::unique_ptr<IgnoreMatcher> ignore;
  std::unique_ptr<IgnoreMatcher> gitignore;
  std::unique_ptr<IgnoreMatcher> exclude;  // info/exclude of the repository whose top this is
  bool has_git = false;                    // holds `.git` or `.jj`
  bool any_git = false;                    // this folder or one above holds one
  const RuleFolder* parent = nullptr;

  std::string_view relative(std::string_view entry) const {
    std::size_t skip = path == "/" ? 1 : path.size() + 1;
    return entry.substr(skip);
  }
};

// Folders of the walk kept open at once; deeper ones are opened again from their child's "..".
constexpr std::size_t kOpenFolders = 64;

// An ignore file of a folder inside the walk: a link is followed only where it stays beneath the
// walked root, so that nothing outside it is read.
std::optional<std::string> read_ignore_file_within(int folder_fd, const char* name, const std::string& root,
                                                   const std::string& folder) {
  struct stat st{};
  if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISLNK(st.st_mode)) return read_regular_file_at(folder_fd, name, nullptr, O_NOFOLLOW);
  std::string relative = folder.size() > root.size() ? folder.substr(root == "/" ? 1 : root.size() + 1) + "/" : "";
  auto at = resolve_beneath(root, relative + name);
  if (!at) return std::nullopt;
  auto fd = open_beneath_for_reading(*at);
  if (!fd || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = read_descriptor(fd->get());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_regular_file(const std::string& path) {
  return read_regular_file_at(AT_FDCWD, path.c_str());
}

std::unique_ptr<IgnoreMatcher> matcher_of(std::optional<std::string> bytes) {
  if (!bytes) return nullptr;
  auto matcher = std::make_unique<IgnoreMatcher>(*bytes);
  if (matcher->empty()) return nullptr;
  return matcher;
}

std::string join(const std::string& folder, std::string_view name) {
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

// The `info/exclude` file of the repository whose `.git` entry sits in the folder open at
// `folder_fd` (or, with AT_FDCWD, in `folder`). Read relative to the folder's descriptor: no path
// length limits the depth of a repository below the root.
std::optional<std::string> exclude_text_of(int folder_fd, const std::string& folder) {
  const std::string git = folder_fd == AT_FDCWD ? join(folder, ".git") : std::string(".git");
  struct stat st{};
  if (::fstatat(folder_fd, git.c_str(), &st, 0) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return read_regular_file_at(folder_fd, (git + "/info/exclude").c_str());
  // A linked worktree: ".git" is a file "gitdir: PATH"; the shared folder may be named by
  // "commondir" inside it. A relative PATH is taken from the folder.
  auto text = read_regular_file_at(folder_fd, git.c_str());
  if (!text || !text->starts_with("gitdir:")) return std::nullopt;
  fs::path gitdir = trim_ascii(std::string_view(*text).substr(7));
  if (gitdir.is_relative() && folder_fd == AT_FDCWD) gitdir = fs::path(folder) / gitdir;
  if (auto common = read_regular_file_at(folder_fd, (gitdir / "commondir").c_str())) {
    fs::path dir = trim_ascii(*common);
    gitdir = dir.is_relative() ? gitdir / dir : dir;
  }
  return read_regular_file_at(folder_fd, (gitdir / "info" / "exclude").c_str());
}

std::unique_ptr<IgnoreMatcher> load_matcher(const std::string& file) { return matcher_of(read_regular_file(file)); }

// `folder_fd` is the folder's descriptor inside the walk of `root`, or AT_FDCWD for a folder
// above the root, named by its path.
void load_rules(RuleFolder& folder, int folder_fd, bool has_ignore, bool has_gitignore, bool has_git,
                const std::string& root) {
  auto in_folder = [&](const char* name) {
    return matcher_of(folder_fd == AT_FDCWD ? read_regular_file(join(folder.path, name))
                                            : read_ignore_file_within(folder_fd, name, root, folder.path));
  };
  if (has_ignore) folder.ignore = in_folder(".ignore");
  folder.has_git = has_git;
  folder.any_git = has_git || (folder.parent && folder.parent->any_git);
  if (folder.any_git && has_gitignore) folder.gitignore = in_folder(".gitignore");
  if (has_git) {
    if (auto exclude = exclude_text_of(folder_fd, folder.path)) folder.exclude = matcher_of(std::move(exclude));
  }
}

bool entry_exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

struct Listed {
  std::string name;
  unsigned char type;
};

class Walker {
 public:
  Walker(const fs::path& root, const WalkVisitor& visit) : root_(root.string()), visit_(visit) {}

  void run() {
    if (!visit_(WalkEntry{root_, std::string_view(root_).substr(root_.rfind('/') + 1), EntryType::Folder})) return;
    build_parents();
    int root_fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0 || !enter(root_fd, root_, parents_.empty() ? nullptr : parents_.back().get())) return;
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next >= frame.entries.size()) {
        if (!leave()) return;
        continue;
      }
      const Listed& listed = frame.entries[frame.next++];
      if (is_skipped_dir(listed.name)) continue;
      const int folder_fd = frame.fd;
      std::string path = join(frame.folder->path, listed.name);
      EntryType type;
      switch (listed.type) {
        case DT_DIR: type = EntryType::Folder; break;
        case DT_REG: type = EntryType::File; break;
        case DT_LNK: type = EntryType::Link; break;
        case DT_UNKNOWN: {
          struct stat st{};
          if (::fstatat(folder_fd, listed.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISDIR(st.st_mode)   ? EntryType::Folder
                 : S_ISREG(st.st_mode) ? EntryType::File
                 : S_ISLNK(st.st_mode) ? EntryType::Link
                                       : EntryType::Other;
          break;
        }
        default: type = EntryType::Other; break;
      }
      if (ignored(frame.folder.get(), path, type == EntryType::Folder)) continue;
      const RuleFolder* parent = frame.folder.get();
      std::string_view name = std::string_view(path).substr(path.size() - listed.name.size());
      if (!visit_(WalkEntry{path, name, type, folder_fd})) return;
      // `frame` may move once another frame is pushed: nothing of it is used below.
      if (type == EntryType::Folder) {
        // Relative to the folder's descriptor and never through a link, even one that replaced
        // the folder since it was listed; no path length limits the depth.
        int fd = ::openat(folder_fd, name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) enter(fd, path, parent);
      }
    }
  }

  ~Walker() {
    for (auto& frame : stack_)
      if (frame.fd >= 0) ::close(frame.fd);
  }

 private:
  struct Frame {
    std::unique_ptr<RuleFolder> folder;
    std::vector<Listed> entries;
    std::size_t next = 0;
    int fd = -1;  // closed (-1) while deep below; opened again on the way back up
    dev_t dev = 0;
    ino_t ino = 0;
  };

  // Pops the finished top frame. The folder above is opened again through ".." when it was
  // closed, and must still be the folder that was walked; otherwise the walk ends here.
  bool leave() {
    Frame& top = stack_.back();
    bool ok = true;
    if (stack_.size() >= 2) {
      Frame& above = stack_[stack_.size() - 2];
      if (above.fd < 0) {
        above.fd = ::openat(top.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st{};
        if (above.fd < 0 || ::fstat(above.fd, &st) != 0 || st.st_dev != above.dev || st.st_ino != above.ino) ok = false;
      }
    }
    ::close(top.fd);
    stack_.pop_back();
    return ok;
  }

  // The folders above the root, outermost first, each with its rules.
  void build_parents() {
    std::vector<std::string> chain;
    fs::path p = fs::path(root_).parent_path();
    if (root_ == "/") return;
    for (;;) {
      chain.push_back(p.string());
      if (p == p.parent_path()) break;
      p = p.parent_path();
    }
    std::reverse(chain.begin(), chain.end());
    for (auto& folder_path : chain) {
      auto folder = std::make_unique<RuleFolder>();
      folder->path = folder_path;
      folder->parent = parents_.empty() ? nullptr : parents_.back().get();
      bool git = entry_exists(join(folder_path, ".git")) || entry_exists(join(folder_path, ".jj"));
      load_rules(*folder, AT_FDCWD, entry_exists(join(folder_path, ".ignore")), entry_exists(join(folder_path, ".gitignore")),
                 git, root_);
      parents_.push_back(std::move(folder));
    }
  }

  // Lists the folder open at `fd` (taken over) and pushes its frame.
  bool enter(int fd, const std::string& path, const RuleFolder* parent) {
    struct stat st{};
    int list_fd = ::fstat(fd, &st) == 0 ? ::dup(fd) : -1;
    DIR* dir = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
    if (!dir) {
      if (list_fd >= 0) ::close(list_fd);
      ::close(fd);
      return false;
    }
    Frame frame;
    frame.fd = fd;
    frame.dev = st.st_dev;
    frame.ino = st.st_ino;
    frame.folder = std::make_unique<RuleFolder>();
    frame.folder->path = path;
    frame.folder->parent = parent;
    bool has_ignore = false, has_gitignore = false, has_git = false;
    while (dirent* d = ::readdir(dir)) {
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      if (name[0] == '.') {
        if (name == ".ignore") has_ignore = true;
        else if (name == ".gitignore") has_gitignore = true;
        else if (name == ".git" || name == ".jj") has_git = true;
      }
      frame.entries.push_back(Listed{std::string(name), d->d_type});
    }
    ::closedir(dir);
    load_rules(*frame.folder, fd, has_ignore, has_gitignore, has_git, root_);
    stack_.push_back(std::move(frame));
    // Deep trees would run out of descriptors: close the one that is now far above.
    if (stack_.size() > kOpenFolders) {
      Frame& far = stack_[stack_.size() - 1 - kOpenFolders];
      if (far.fd >= 0) {
        ::close(far.fd);
        far.fd = -1;
      }
    }
    return true;
  }

  bool ignored(const RuleFolder* folder, std::string_view path, bool is_dir) const {
    for (const RuleFolder* f = folder; f; f = f->parent) {
      if (!f->ignore) continue;
      IgnoreMatch m = f->ignore->match(f->relative(path), is_dir);
      if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
    }
    if (!folder->any_git) return false;
    IgnoreMatch from_gitignore = IgnoreMatch::None, from_exclude = IgnoreMatch::None;
    const RuleFolder* top = nullptr;
    for (const RuleFolder* f = folder; f && !top; f = f->parent) {
      if (from_gitignore == IgnoreMatch::None && f->gitignore) from_gitignore = f->gitignore->match(f->relative(path), is_dir);
      if (from_exclude == IgnoreMatch::None && f->exclude) from_exclude = f->exclude->match(f->relative(path), is_dir);
      if (f->has_git) top = f;
    }
    if (from_gitignore != IgnoreMatch::None) return from_gitignore == IgnoreMatch::Ignore;
    if (from_exclude != IgnoreMatch::None) return from_exclude == IgnoreMatch::Ignore;
    if (top && global()) return global()->match(top->relative(path), is_dir) == IgnoreMatch::Ignore;
    return false;
  }

  const IgnoreMatcher* global() const {
    if (!global_loaded_) {
      global_loaded_ = true;
      if (auto file = global_excludes_file()) global_ = load_matcher(file->string());
    }
    return global_.get();
  }

  std::string root_;
  const WalkVisitor& visit_;
  std::vector<std::unique_ptr<RuleFolder>> parents_;
  std::vector<Frame> stack_;
  mutable bool global_loaded_ = false;
  mutable std::unique_ptr<IgnoreMatcher> global_;
};

}  // namespace

bool is_skipped_dir(std::string_view name) {
  return std::find(SKIPPED_DIR_NAMES.begin(), SKIPPED_DIR_NAMES.end(), name) != SKIPPED_DIR_NAMES.end();
}

void project_walk(const fs::path& root, const WalkVisitor& visit) { Walker(root, visit).run(); }

std::string walk_relative_text(std::string_view root, std::string_view path) {
  std::size_t skip = root == "/" ? 1 : root.size() + 1;
  std::string text = path.size() > skip ? utf8_lossy(path.substr(skip)) : std::string();
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace zandrel
