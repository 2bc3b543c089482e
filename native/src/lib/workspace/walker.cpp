#include "workspace/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "common/utf8.h"
#include "platform/files.h"
#include "workspace/beneath.h"
#include "workspace/ignore_matcher.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

// Descriptors left to the visitor and to the reading of ignore files while the walk holds its
// folders open.
constexpr std::size_t kSpareDescriptors = 8;

// The ignore rules that one folder contributes.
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

// Which of the names that make rules a folder holds.
struct RuleNames {
  bool ignore = false;
  bool gitignore = false;
  bool git = false;  // `.git` or `.jj`
};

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

// How many descriptors the process holds now; nothing when that cannot be told.
std::optional<std::size_t> open_descriptor_count() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  std::size_t count = 0;
  while (dirent* d = ::readdir(dir))
    if (d->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // less the listing's own
}

// One entry of a folder's listing: its name in the folder's name buffer, and its type.
struct Listed {
  std::uint32_t at;
  std::uint32_t size;
  unsigned char type;
};

class Walker {
 public:
  Walker(const fs::path& root, const WalkVisitor& visit, std::size_t open_folders)
      : root_(root.string()), visit_(visit), budget_(std::max<std::size_t>(2, open_folders)) {}

  ~Walker() {
    for (std::size_t i = 0; i < depth_; ++i)
      if (frames_[i].fd >= 0) ::close(frames_[i].fd);
  }

  void run() {
    if (!visit_(WalkEntry{root_, std::string_view(root_).substr(root_.rfind('/') + 1), EntryType::Folder})) return;
    build_parents();
    int root_fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return;
    fit_budget_to_limit();
    path_ = root_;
    if (!enter(root_fd, 0, parents_.empty() ? nullptr : parents_.back().get())) return;
    while (depth_ > 0) {
      Frame& frame = frames_[depth_ - 1];
      if (frame.next >= frame.entries.size()) {
        leave();
        continue;
      }
      const Listed listed = frame.entries[frame.next++];
      std::string_view name(frame.names.data() + listed.at, listed.size);
      if (is_skipped_dir(name) || !is_addressable_name(name)) continue;
      EntryType type;
      switch (listed.type) {
        case DT_DIR: type = EntryType::Folder; break;
        case DT_REG: type = EntryType::File; break;
        case DT_LNK: type = EntryType::Link; break;
        case DT_UNKNOWN: {
          struct stat st{};
          if (::fstatat(frame.fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISDIR(st.st_mode)   ? EntryType::Folder
                 : S_ISREG(st.st_mode) ? EntryType::File
                 : S_ISLNK(st.st_mode) ? EntryType::Link
                                       : EntryType::Other;
          break;
        }
        default: type = EntryType::Other; break;
      }
      // The entry's path: the folder's own, then the name.
      path_.resize(frame.rules.skip);
      path_[frame.rules.skip - 1] = '/';
      path_.append(name);
      if (ignored(frame.rules, type == EntryType::Folder)) continue;
      const std::string_view own_name = std::string_view(path_).substr(path_.size() - name.size());
      if (!visit_(WalkEntry{path_, own_name, type, frame.fd})) return;
      if (type == EntryType::Folder) {
        // Relative to the folder's descriptor and never through a link, even one that replaced
        // the folder since it was listed; no path length limits the depth.
        int fd = open_folder(frame.fd, own_name.data());
        if (fd >= 0) enter(fd, path_.size() - name.size(), &frame.rules);
      }
    }
  }

 private:
  struct Frame {
    RuleFolder rules;
    std::string names;  // the folder's entries, each followed by a NUL
    std::vector<Listed> entries;
    std::size_t next = 0;
    std::size_t name_at = 0;  // where the folder's own name begins in `path_`
    int fd = -1;              // -1 while closed, deep below
    dev_t dev = 0;            // the folder's identity, taken when it is closed
    ino_t ino = 0;
  };

  // Fewer folders kept open when the process may open fewer files than the walk would hold.
  void fit_budget_to_limit() {
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > (budget_ + kSpareDescriptors) * 64)
      return;
    auto used = open_descriptor_count();
    if (!used) return;
    std::size_t spare = *used + kSpareDescriptors < limit.rlim_cur ? limit.rlim_cur - *used - kSpareDescriptors : 0;
    budget_ = std::clamp<std::size_t>(spare, 2, budget_);
  }

  // Opens a folder below the one open at `at`. When the process is out of descriptors, the walk
  // keeps fewer folders open from then on.
  int open_folder(int at, const char* name) {
    for (;;) {
      int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
      budget_ = std::max<std::size_t>(2, open_count_ > kSpareDescriptors / 2 ? open_count_ - kSpareDescriptors / 2 : 2);
      if (!close_lowest()) return -1;
      while (open_count_ >= budget_ && close_lowest()) {
      }
    }
  }

  // Closes the open folder nearest the root, other than the root and the folder being walked.
  bool close_lowest() {
    if (lowest_open_ + 1 >= depth_) return false;
    Frame& low = frames_[lowest_open_];
    struct stat st{};
    if (::fstat(low.fd, &st) == 0) {
      low.dev = st.st_dev;
      low.ino = st.st_ino;
    }
    ::close(low.fd);
    low.fd = -1;
    ++lowest_open_;
    --open_count_;
    return true;
  }

  // Lists the folder open at `fd` (taken over), whose name begins at `name_at` of `path_`, and
  // pushes its frame.
  bool enter(int fd, std::size_t name_at, const RuleFolder* parent) {
    if (frames_.size() == depth_) frames_.emplace_back();
    Frame& frame = frames_[depth_];
    frame.fd = fd;
    frame.name_at = name_at;
    frame.next = 0;
    frame.dev = 0;
    frame.ino = 0;
    RuleNames names;
    if (!list(frame, names)) {
      ::close(fd);
      frame.fd = -1;
      return false;
    }
    frame.rules = RuleFolder{};
    frame.rules.skip = path_.ends_with('/') ? path_.size() : path_.size() + 1;
    frame.rules.parent = parent;
    frame.rules.level = parent ? parent->level + 1 : 0;
    load_rules(frame.rules, fd, path_, names);
    ++depth_;
    ++open_count_;
    if (depth_ == 1) lowest_open_ = 1;
    while (open_count_ > budget_ && close_lowest()) {
    }
    return true;
  }

  bool list(Frame& frame, RuleNames& found) {
    frame.names.clear();
    frame.entries.clear();
    for (;;) {
      ssize_t n = ::getdents64(frame.fd, buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return !frame.entries.empty();
      if (n == 0) return true;
      for (ssize_t offset = 0; offset < n;) {
        const auto* d = reinterpret_cast<const dirent64*>(buffer_ + offset);
        offset += d->d_reclen;
        std::string_view name = d->d_name;
        if (name[0] == '.') {
          if (name == "." || name == "..") continue;
          if (name == ".ignore") found.ignore = true;
          else if (name == ".gitignore") found.gitignore = true;
          else if (name == ".git" || name == ".jj") found.git = true;
        }
        frame.entries.push_back(Listed{static_cast<std::uint32_t>(frame.names.size()),
                                       static_cast<std::uint32_t>(name.size()), d->d_type});
        frame.names.append(name);
        frame.names.push_back('\0');
      }
    }
  }

  // Pops the finished top frame. The folder above is opened again from the root's side when it
  // was closed.
  void leave() {
    Frame& top = frames_[depth_ - 1];
    if (top.fd >= 0) {
      ::close(top.fd);
      top.fd = -1;
      --open_count_;
    }
    top.rules = RuleFolder{};
    --depth_;
    lowest_open_ = std::min(lowest_open_, std::max<std::size_t>(depth_, 1));
    if (depth_ >= 2 && frames_[depth_ - 1].fd < 0) reopen(depth_ - 1);
  }

  // Opens the closed folders down to frame `last` again, name by name from the root and never
  // through a link, each checked to be the folder that was walked; the deepest of them stay
  // open. Where one is no longer that folder (moved away, replaced or out of reach), what is
  // left of it and of the folders below it is left out, and the walk goes on with the folder
  // above it: nothing outside the root is listed.
  void reopen(std::size_t last) {
    std::size_t keep_from = last + 2 > budget_ ? last + 2 - budget_ : 1;
    const int root_fd = frames_[0].fd;
    int at = root_fd;
    std::size_t k = 1;
    if (keep_from > 1) {
      if (int above = open_in_one_step(keep_from - 1); above >= 0) {
        at = above;
        k = keep_from;
      }
    }
    for (; k <= last; ++k) {
      Frame& frame = frames_[k];
      const std::string name = path_.substr(frame.name_at, frame.rules.skip - 1 - frame.name_at);
      int fd = -1;
      for (;;) {
        fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || keep_from + 1 >= k) break;
        ::close(frames_[keep_from].fd);  // out of descriptors: keep fewer open
        frames_[keep_from].fd = -1;
        --open_count_;
        ++keep_from;
        budget_ = std::max<std::size_t>(2, budget_ - 1);
      }
      struct stat st{};
      const bool same = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == frame.dev && st.st_ino == frame.ino;
      if (!same) {
        if (fd >= 0) ::close(fd);
        break;
      }
      if (at != root_fd && k - 1 < keep_from) ::close(at);
      if (k >= keep_from) {
        frame.fd = fd;
        ++open_count_;
      }
      at = fd;
    }
    if (k <= last) {
      if (k - 1 >= 1 && k - 1 < keep_from) {
        frames_[k - 1].fd = at;
        ++open_count_;
        keep_from = k - 1;
      }
      for (std::size_t j = k; j <= last; ++j) frames_[j].rules = RuleFolder{};
      depth_ = k;
    }
    lowest_open_ = std::min(keep_from, depth_);
  }

  // Frame `last`, opened by the kernel from the root in one step (a few for a path longer than the
  // system takes at once) with no link anywhere on the way and never above the root, and checked
  // to be the folder that was walked; -1 when that fails for any reason (the caller then goes
  // name by name, which tells where the way changed).
  int open_in_one_step(std::size_t last) const {
#ifdef SYS_openat2
    const std::size_t start = frames_[1].name_at;
    std::string_view rest = std::string_view(path_).substr(start, frames_[last].rules.skip - 1 - start);
    int at = frames_[0].fd;
    while (!rest.empty()) {
      std::size_t cut = rest.size();
      if (cut >= PATH_MAX) {
        cut = rest.rfind('/', PATH_MAX - 1);
        if (cut == std::string_view::npos || cut == 0) cut = rest.size();
      }
      std::string part(rest.substr(0, cut));
      rest.remove_prefix(std::min(rest.size(), cut + 1));
      open_how how{};
      how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      int fd = static_cast<int>(::syscall(SYS_openat2, at, part.c_str(), &how, sizeof how));
      if (at != frames_[0].fd) ::close(at);
      if (fd < 0) return -1;
      at = fd;
    }
    struct stat st{};
    if (::fstat(at, &st) == 0 && st.st_dev == frames_[last].dev && st.st_ino == frames_[last].ino) return at;
    ::close(at);
#else
    (void)last;
#endif
    return -1;
  }

  // The folders above the root, outermost first, each with its rules.
  void build_parents() {
    if (root_ == "/") return;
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
      folder->skip = folder_path == "/" ? 1 : folder_path.size() + 1;
      folder->parent = parents_.empty() ? nullptr : parents_.back().get();
      folder->level = static_cast<int>(parents_.size());
      RuleNames names{entry_exists(join(folder_path, ".ignore")), entry_exists(join(folder_path, ".gitignore")),
                      entry_exists(join(folder_path, ".git")) || entry_exists(join(folder_path, ".jj"))};
      load_rules(*folder, AT_FDCWD, folder_path, names);
      parents_.push_back(std::move(folder));
    }
  }

  // `folder_fd` is the folder's descriptor inside the walk, or AT_FDCWD for a folder above the
  // root, named by its path.
  void load_rules(RuleFolder& folder, int folder_fd, std::string_view path, const RuleNames& names) {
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
  const IgnoreMatcher* global_rules(const GitRepositoryInfo& repo, int folder_fd, std::string_view path) {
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

  bool ignored(const RuleFolder& folder, bool is_dir) const {
    const std::string_view path = path_;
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

  std::string root_;
  const WalkVisitor& visit_;
  std::size_t budget_;         // folders kept open at most, the root included
  std::size_t open_count_ = 0;
  std::size_t lowest_open_ = 1;  // frames from here to the top are open; those above it, but the root, closed
  std::vector<std::unique_ptr<RuleFolder>> parents_;
  std::deque<Frame> frames_;  // the first `depth_` are the folders being walked, the root first
  std::size_t depth_ = 0;
  std::string path_;  // the path of the entry last yielded; every frame's own path is a prefix of it
  std::map<std::string, std::unique_ptr<IgnoreMatcher>> globals_;
  alignas(dirent64) char buffer_[32768];
};

}  // namespace

bool is_skipped_dir(std::string_view name) {
  return std::find(SKIPPED_DIR_NAMES.begin(), SKIPPED_DIR_NAMES.end(), name) != SKIPPED_DIR_NAMES.end();
}

bool is_addressable_name(std::string_view name) { return name.find('\\') == std::string_view::npos; }

void project_walk(const fs::path& root, const WalkVisitor& visit, std::size_t open_folders) {
  Walker(root, visit, open_folders).run();
}

std::string walk_relative_text(std::string_view root, std::string_view path) {
  std::size_t skip = root == "/" ? 1 : root.size() + 1;
  if (path.size() <= skip) return std::string();
  // The walk yields no name that holds "\\", so "/" is the only separator.
  std::string_view relative = path.substr(skip);
  bool ascii = std::all_of(relative.begin(), relative.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? std::string(relative) : utf8_lossy(relative);
}

}  // namespace zandrel
