#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/sys_error.h"

namespace zandrel {
namespace {

std::unexpected<FileError> error(int code) { return std::unexpected(FileError{code, system_error_text(code)}); }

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

}  // namespace

std::expected<std::string, FileError> read_file_bytes(const std::filesystem::path& path) {
  // Opened without waiting, so that a named pipe without a writer reads as empty instead of
  // blocking the caller (the UI thread); regular files are unaffected.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return error(errno);
  std::string out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return error(code);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, FileError> write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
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
  std::random_device random;
  auto temp = path;
  temp += ".tmp-" + std::to_string(random()) + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return error(errno);
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return error(code);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return error(code);
  }
  // Make the rename itself durable.
  if (int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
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
