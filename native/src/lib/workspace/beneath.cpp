#include "workspace/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <optional>

#include <algorithm>
#include <cerrno>

#include "platform/files.h"
#include "platform/sys_error.h"
#include "workspace/paths.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

// What is read at most from a named pipe or a device in one go.
constexpr std::size_t kSpecialFileReadLimit = 1 << 20;

// Links followed for one path before giving up, as the system does.
constexpr int kMaxLinkHops = 40;

std::unexpected<std::string> system_text(int code) { return std::unexpected(system_error_text(code)); }
std::unexpected<FileError> file_error(int code) { return std::unexpected(FileError{code, system_error_text(code)}); }

// Pushes the components of `text` (separated by `separators`) onto `pending`, which is read
// from its back, so that the first component comes out first.
void push_components(std::vector<std::string>& pending, std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      std::string_view part = text.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_back(*it);
}

std::expected<std::string, int> read_link(int link_fd, off_t size_hint) {
  std::string target(static_cast<std::size_t>(std::max<off_t>(size_hint, 64)) + 1, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(link_fd, "", target.data(), target.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The identity of the file that `st` describes, found at `name` in `folder` (with `flags` of
// statx, AT_EMPTY_PATH for the descriptor itself).
FileIdentity identity_of(int folder, const char* name, int flags, const struct stat& st) {
  FileIdentity id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), 0};
  struct statx sx{};
  if (::statx(folder, name, flags, STATX_INO | STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) &&
      sx.stx_ino == st.st_ino)
    id.born_ns = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
  return id;
}

// The error for writing over something that is not a regular file.
int not_regular_error(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENXIO; }

std::string joined_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& part : names) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// The common case in one step: the kernel opens the folder part of a path without any link on
// the way, refusing to leave the root. Nothing when a link, a missing folder or anything else
// needs the walk by hand (which then gives the answer). `pending` holds the components last
// first, none of them "..".
std::optional<BeneathPath> resolve_without_links(int root_fd, const std::vector<std::string>& pending, LastLink last) {
#ifdef SYS_openat2
  if (pending.empty()) return std::nullopt;
  std::string folder_text;
  for (std::size_t i = pending.size(); i-- > 1;) {
    if (!folder_text.empty()) folder_text += '/';
    folder_text += pending[i];
  }
  if (folder_text.size() >= PATH_MAX) return std::nullopt;
  UniqueFd folder;
  if (folder_text.empty()) {
    folder.reset(::dup(root_fd));
  } else {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
    folder.reset(static_cast<int>(::syscall(SYS_openat2, root_fd, folder_text.c_str(), &how, sizeof how)));
  }
  if (!folder) return std::nullopt;
  const std::string& name = pending.front();
  struct stat st{};
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return std::nullopt;
  } else if (S_ISLNK(st.st_mode) && last == LastLink::Follow) {
    return std::nullopt;
  }
  BeneathPath out;
  out.folder = std::move(folder);
  out.tail.push_back(name);
  out.reached = folder_text.empty() ? name : folder_text + "/" + name;
  return out;
#else
  return std::nullopt;
#endif
}

// The root folder. Its path is canonical, so a link anywhere on it means that the folder, or
// one above it, was moved and a link put in its place: that link leads to another folder, not
// to the project.
std::expected<UniqueFd, std::string> open_root(const fs::path& root) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, root.c_str(), &how, sizeof how)));
  if (fd) return fd;
  if (errno == ELOOP) return std::unexpected<std::string>(kProjectGone);
  if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return system_text(errno);
#endif
  UniqueFd plain(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!plain) return system_text(errno);
  return plain;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool is_protected_path(std::string_view received, std::string_view reached) {
  return is_protected_secret_file(received) || (reached != received && is_protected_secret_file(reached));
}

const char* protected_refusal(ProtectedUse use) {
  switch (use) {
    case ProtectedUse::Create: return kProtectedCreate;
    case ProtectedUse::Delete: return kProtectedDelete;
    default: return kProtectedChange;
  }
}

namespace {

std::expected<BeneathPath, std::string> resolve_components(const fs::path& root, std::string_view relative,
                                                           LastLink last) {
  if (!relative.empty()) {
    char first = relative.front();
    bool drive = relative.size() >= 2 && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) &&
                 relative[1] == ':';
    if (first == '/' || first == '\\' || drive) return std::unexpected<std::string>(kPathOutside);
  }
  // The system would cut the text at a NUL byte, so ".env\0" would name .env past every test of
  // the text.
  if (relative.find('\0') != std::string_view::npos) return std::unexpected<std::string>(kInvalidProjectPath);
  std::vector<std::string> pending;
  push_components(pending, relative, "/\\");
  if (std::find(pending.begin(), pending.end(), "..") != pending.end())
    return std::unexpected<std::string>(kPathOutside);

  auto root_fd = open_root(root);
  if (!root_fd) return std::unexpected(std::move(root_fd.error()));
  if (auto plain = resolve_without_links(root_fd->get(), pending, last)) return std::move(*plain);
  struct stat st{};
  if (::fstat(root_fd->get(), &st) != 0) return system_text(errno);

  // The folders from the root down to the current one, to check each step back up a link's
  // ".." against the folder that was walked through.
  struct Level {
    dev_t dev;
    ino_t ino;
  };
  std::vector<Level> levels{{st.st_dev, st.st_ino}};
  std::vector<std::string> reached_names;  // names of levels[1..]
  UniqueFd current(::dup(root_fd->get()));
  if (!current) return system_text(errno);
  // The names of the canonical root, made when a link's target climbs above the root or is
  // absolute. Above the root, nothing is looked at: the target counts only when its names lead
  // back down the root's own path, and then the walk goes on from the root folder held open.
  std::vector<std::string> root_parts;
  bool root_parts_made = false;
  std::size_t above = 0;  // levels above the root, along its path
  auto make_root_parts = [&]() -> std::expected<void, std::string> {
    if (root_parts_made) return {};
    auto canonical = canonicalize(root);
    if (!canonical) return std::unexpected(canonical.error());
    push_components(root_parts, canonical->string(), "/");
    std::reverse(root_parts.begin(), root_parts.end());
    root_parts_made = true;
    return {};
  };
  int hops = 0;

  BeneathPath out;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (above > 0 || (name == ".." && levels.size() == 1)) {
      if (auto made = make_root_parts(); !made) return std::unexpected(made.error());
      if (name == "..") {
        if (above < root_parts.size()) ++above;  // ".." of the file-system root is itself
        continue;
      }
      if (name != root_parts[root_parts.size() - above]) return std::unexpected<std::string>(kPathResolvesOutside);
      --above;
      continue;
    }
    if (name == "..") {
      UniqueFd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up || ::fstat(up.get(), &st) != 0) return system_text(errno);
      const Level& expected = levels[levels.size() - 2];
      // The folder was moved meanwhile: its parent is no longer the one walked through.
      if (st.st_dev != expected.dev || st.st_ino != expected.ino)
        return std::unexpected<std::string>(kPathResolvesOutside);
      levels.pop_back();
      reached_names.pop_back();
      current = std::move(up);
      continue;
    }
    const bool is_last = pending.empty();
    UniqueFd entry(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) {
      // Missing, or not to be looked into (no search permission, a name too long): the rest is
      // out of reach, and each use of it answers this error.
      const int code = errno;
      if (std::find(pending.begin(), pending.end(), "..") != pending.end()) return system_text(code);
      out.unreachable_errno = code;
      out.tail.push_back(std::move(name));
      break;
    }
    if (::fstat(entry.get(), &st) != 0) return system_text(errno);
    if (S_ISLNK(st.st_mode) && (!is_last || last == LastLink::Follow)) {
      if (++hops > kMaxLinkHops) return system_text(ELOOP);
      auto target = read_link(entry.get(), st.st_size);
      if (!target) return system_text(target.error());
      if (target->empty()) return system_text(ENOENT);
      push_components(pending, *target, "/");
      if (target->front() == '/') {
        // From the file-system root: the target counts only when it comes down the root's path.
        if (auto made = make_root_parts(); !made) return std::unexpected(made.error());
        above = root_parts.size();
        levels.resize(1);
        reached_names.clear();
        current.reset(::dup(root_fd->get()));
        if (!current) return system_text(errno);
      }
      continue;
    }
    if (is_last) {
      out.tail.push_back(std::move(name));
      break;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (std::find(pending.begin(), pending.end(), "..") != pending.end()) return system_text(ENOTDIR);
      out.unreachable_errno = ENOTDIR;
      out.tail.push_back(std::move(name));
      break;
    }
    levels.push_back(Level{st.st_dev, st.st_ino});
    reached_names.push_back(std::move(name));
    current = std::move(entry);
  }
  // Ending above the root: a link to a folder that holds the project.
  if (above > 0) return std::unexpected<std::string>(kPathResolvesOutside);
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) out.tail.push_back(std::move(*it));

  out.reached = joined_names(reached_names);
  if (!out.tail.empty()) out.reached += (out.reached.empty() ? "" : "/") + joined_names(out.tail);
  out.folder = std::move(current);
  return out;
}

}  // namespace

std::expected<BeneathPath, std::string> resolve_beneath(const fs::path& root, std::string_view relative, LastLink last) {
  auto at = resolve_components(root, relative, last);
  if (at) at->is_protected = is_protected_path(relative, at->reached);
  return at;
}

std::expected<UniqueFd, FileError> open_beneath_for_reading(const BeneathPath& at) {
  if (at.tail.size() > 1) return file_error(at.unreachable_errno);
  const char* name = at.tail.empty() ? "." : at.tail.front().c_str();
  UniqueFd fd(::openat(at.folder.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return file_error(errno);
  return fd;
}

std::expected<std::string, FileError> read_descriptor(int fd) {
  std::string out;
  struct stat st{};
  if (::fstat(fd, &st) != 0) return file_error(errno);
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  // A pipe or device may never end: only what it holds now, up to a bound.
  const std::size_t limit = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? SIZE_MAX : kSpecialFileReadLimit;
  char buffer[65536];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A named pipe opened without waiting and without a writer: nothing to read.
      if (errno == EAGAIN) break;
      return file_error(errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<std::string, FileError> read_beneath(const BeneathPath& at) {
  auto fd = open_beneath_for_reading(at);
  if (!fd) return std::unexpected(fd.error());
  return read_descriptor(fd->get());
}

bool exists_beneath(const BeneathPath& at) {
  if (at.tail.size() > 1) return false;
  struct stat st{};
  if (at.tail.empty()) return true;
  return ::fstatat(at.folder.get(), at.tail.front().c_str(), &st, 0) == 0;
}

std::expected<FileIdentity, FileError> write_beneath(const BeneathPath& at, std::string_view bytes,
                                                     std::optional<unsigned> mode) {
  if (at.tail.empty()) return file_error(EISDIR);
  // Content over the process's file-size limit is refused before the file is truncated.
  if (!within_file_size_limit(bytes.size())) return file_error(EFBIG);
  int folder = at.folder.get();
  UniqueFd made;
  for (std::size_t i = 0; i + 1 < at.tail.size(); ++i) {
    const char* name = at.tail[i].c_str();
    if (::mkdirat(folder, name, 0777) != 0 && errno != EEXIST) return file_error(errno);
    // Never through a link, also one put there since the folder was made.
    UniqueFd next(::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return file_error(errno == ELOOP ? ENOTDIR : errno);
    made = std::move(next);
    folder = made.get();
  }
  const char* name = at.tail.back().c_str();
  struct stat st{};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return file_error(not_regular_error(st.st_mode));
  // Without waiting: something swapped in meanwhile is refused below rather than waited on.
  UniqueFd fd(::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return file_error(errno);
  if (::fstat(fd.get(), &st) != 0) return file_error(errno);
  if (!S_ISREG(st.st_mode)) return file_error(not_regular_error(st.st_mode));
  if (!write_all(fd.get(), bytes)) return file_error(errno);
  if (mode && (st.st_mode & 07777) != *mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0)
    return file_error(errno);
  FileIdentity written = identity_of(fd.get(), "", AT_EMPTY_PATH, st);
  if (::close(fd.release()) != 0) return file_error(errno);
  return written;
}

std::expected<void, FileError> remove_beneath(const BeneathPath& at) {
  if (at.tail.size() > 1) return file_error(at.unreachable_errno);
  if (at.tail.empty()) return file_error(EISDIR);
  if (::unlinkat(at.folder.get(), at.tail.front().c_str(), 0) != 0) return file_error(errno);
  return {};
}

std::optional<EntryStatus> entry_status_beneath(const BeneathPath& at) {
  if (at.tail.size() > 1) return std::nullopt;
  const char* name = at.tail.empty() ? "." : at.tail.front().c_str();
  struct stat st{};
  if (::fstatat(at.folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  EntryStatus out;
  out.identity = identity_of(at.folder.get(), name, AT_SYMLINK_NOFOLLOW, st);
  out.mode = st.st_mode & 07777;
  if (S_ISLNK(st.st_mode)) {
    UniqueFd link(::openat(at.folder.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link) return std::nullopt;
    auto target = read_link(link.get(), st.st_size);
    if (!target) return std::nullopt;
    out.link = std::move(*target);
  }
  return out;
}

std::expected<void, FileError> make_link_beneath(const BeneathPath& at, const std::string& target) {
  if (at.tail.size() > 1) return file_error(at.unreachable_errno);
  if (at.tail.empty()) return file_error(EEXIST);
  if (::symlinkat(target.c_str(), at.folder.get(), at.tail.front().c_str()) != 0) return file_error(errno);
  return {};
}

}  // namespace zandrel
