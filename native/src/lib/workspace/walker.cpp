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
#include <vector>

#include "common/utf8.h"
#include "workspace/ignore_stack.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

// Descriptors left to the visitor and to the reading of ignore files while the walk holds its
// folders open.
constexpr std::size_t kSpareDescriptors = 8;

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
      : root_(root.string()), visit_(visit), budget_(std::max<std::size_t>(2, open_folders)), ignore_(root_) {}

  ~Walker() {
    for (std::size_t i = 0; i < depth_; ++i)
      if (frames_[i].fd >= 0) ::close(frames_[i].fd);
  }

  void run() {
    if (!visit_(WalkEntry{root_, std::string_view(root_).substr(root_.rfind('/') + 1), EntryType::Folder})) return;
    const RuleFolder* above_root = ignore_.read_parents();
    int root_fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return;
    fit_budget_to_limit();
    path_ = root_;
    if (!enter(root_fd, 0, above_root)) return;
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
      if (ignore_.ignored(frame.rules, path_, type == EntryType::Folder)) continue;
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
    ignore_.read_folder(frame.rules, parent, fd, path_, names);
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

  std::string root_;
  const WalkVisitor& visit_;
  std::size_t budget_;         // folders kept open at most, the root included
  std::size_t open_count_ = 0;
  std::size_t lowest_open_ = 1;  // frames from here to the top are open; those above it, but the root, closed
  IgnoreStack ignore_;
  std::deque<Frame> frames_;  // the first `depth_` are the folders being walked, the root first
  std::size_t depth_ = 0;
  std::string path_;  // the path of the entry last yielded; every frame's own path is a prefix of it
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
