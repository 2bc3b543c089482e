#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/sys_error.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kTempMark = ".tmp-";

std::unexpected<FileError> error(int code) { return std::unexpected(FileError{code, system_error_text(code)}); }

// The error for reading or writing one of our own files that is no regular file.
int not_regular_error(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENXIO; }

// Where a write of `path` lands: its links followed to the last one's target, which need not exist.
std::expected<fs::path, FileError> final_target(fs::path path) {
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return error(errno);
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path link = fs::read_symlink(path, ec);
    if (ec) return error(ec.value());
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return error(ELOOP);
}

// Temporaries are named "<name>.tmp-<pid>-<random>". One whose process has ended is what a save
// cut short (a kill, a power loss) left behind; one of a running process may be another
// instance's save in progress and stays.
void remove_stale_temporaries(const fs::path& dir, const std::string& name) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return;
  const std::string prefix = name + std::string(kTempMark);
  while (dirent* entry = ::readdir(listing)) {
    std::string_view entry_name = entry->d_name;
    if (!entry_name.starts_with(prefix)) continue;
    std::string_view rest = entry_name.substr(prefix.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0) continue;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (ec != std::errc() || end != rest.data() + dash || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

std::optional<std::string> read_regular_file_at(int folder_fd, const char* name, struct stat* status,
                                                int extra_flags) {
  int fd = ::openat(folder_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (status) *status = st;
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool within_file_size_limit(std::size_t size) {
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return size <= limit.rlim_cur;
}

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

void raise_open_file_limit() {
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t target = limit.rlim_max;
  if (target == RLIM_INFINITY) {
    // The soft limit cannot be unbounded: the system's ceiling on descriptors per process.
    auto ceiling = read_regular_file_at(AT_FDCWD, "/proc/sys/fs/nr_open");
    if (!ceiling) return;
    target = static_cast<rlim_t>(std::strtoull(ceiling->c_str(), nullptr, 10));
  }
  if (target <= limit.rlim_cur) return;
  limit.rlim_cur = target;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::expected<std::string, FileError> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
  // Something that is no regular file is not even opened (opening a device may act on it); the
  // open itself does not wait (a named pipe put there meanwhile), and what was opened is checked
  // again.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return error(errno);
  if (!S_ISREG(st.st_mode)) return error(not_regular_error(st.st_mode));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return error(errno);
  auto fail = [&](int code) {
    ::close(fd);
    return error(code);
  };
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(not_regular_error(st.st_mode));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(EFBIG);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    // A file that grows while it is read is bounded all the same.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return fail(EFBIG);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, FileError> write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
  // Refused before the file is truncated: a write cut off at the limit would lose the old content.
  if (!within_file_size_limit(bytes.size())) return error(EFBIG);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return error(errno);
  if (!write_all(fd, bytes)) {
    int code = errno;
    ::close(fd);
    return error(code);
  }
  if (::close(fd) != 0) return error(errno);
  return {};
}

std::expected<void, FileError> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto target = final_target(path);
  if (!target) return std::unexpected(target.error());
  const fs::path dir = target->parent_path().empty() ? fs::path(".") : target->parent_path();
  const std::string name = target->filename().string();

  // A file that is there keeps its mode (and, where the process may, its owner); one that the
  // process may not write in place is not replaced either.
  struct stat existing{};
  bool exists = ::stat(target->c_str(), &existing) == 0;
  // A folder, a named pipe or a device is neither written nor replaced by a file of ours.
  if (exists && !S_ISREG(existing.st_mode)) return error(not_regular_error(existing.st_mode));
  if (exists) {
    int probe = ::open(target->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) return error(errno);
    ::close(probe);
  }
  if (!within_file_size_limit(bytes.size())) return error(EFBIG);
  remove_stale_temporaries(dir, name);

  // Written as an unnamed file first, so that a process killed while writing leaves nothing;
  // it gets its temporary name only for the moment before the rename. Where the file system has
  // no unnamed files (or /proc is missing to name one), a named temporary from the start.
  const fs::path temp = dir / (name + std::string(kTempMark) + std::to_string(::getpid()) + "-" +
                               std::to_string(std::random_device{}()));
  auto write_temp = [&](bool unnamed) -> std::expected<void, FileError> {
    int fd = unnamed ? ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)
                     : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return error(errno);
    auto fail = [&](int code) {
      ::close(fd);
      if (!unnamed) ::unlink(temp.c_str());
      return error(code);
    };
    if (exists) {
      if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        // Not permitted for another owner: the file becomes the process's own, as any rewrite would.
      }
      if (::fchmod(fd, existing.st_mode & 07777) != 0) return fail(errno);
    }
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) return fail(errno);
    if (unnamed) {
      std::string self = "/proc/self/fd/" + std::to_string(fd);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) return fail(errno);
    }
    if (::close(fd) != 0) {
      int code = errno;
      ::unlink(temp.c_str());
      return error(code);
    }
    return {};
  };
  auto written = write_temp(true);
  if (!written && written.error().code != EFBIG && written.error().code != ENOSPC && written.error().code != EDQUOT)
    written = write_temp(false);
  if (!written) return std::unexpected(written.error());
  if (::rename(temp.c_str(), target->c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return error(code);
  }
  // Make the rename itself durable.
  if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return {};
}

std::expected<void, FileError> create_folders(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return error(ec.value());
  return {};
}

std::expected<void, FileError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return error(errno);
  return {};
}

}  // namespace zandrel
