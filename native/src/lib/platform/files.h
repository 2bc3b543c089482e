#pragma once
// Whole-file operations with the system's error text on failure.
#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel {

struct FileError {
  int code = 0;      // errno
  std::string text;  // system_error_text(code)
};

// The most that read_file_bytes reads unless told otherwise, made for the program's own files: a
// checkpoint manifest holds each byte of its baselines as up to four characters.
inline constexpr std::size_t kOwnFileReadLimit = std::size_t(4) << 30;
// The bytes of the regular file at `path` (links followed), at most `max_bytes` of them: a longer
// file is refused ("File too large"). Anything else, a folder, a named pipe or a device, is
// refused without being read or waited on (the error of writing over it).
std::expected<std::string, FileError> read_file_bytes(const std::filesystem::path& path,
                                                      std::size_t max_bytes = kOwnFileReadLimit);
// Writes the bytes as the file's whole content, creating or truncating it. Content larger than the
// process's file-size limit is refused (EFBIG) before the file is touched.
std::expected<void, FileError> write_file_bytes(const std::filesystem::path& path, std::string_view bytes);
// Replaces the file whole and atomically: written unnamed in the target's folder, flushed, then
// linked and renamed over the target, so an interrupted write never leaves a partial file nor,
// after the next save, a stray temporary. A link is written through to its final target; an
// existing file keeps its mode, and one that may not be written is not replaced (the system's
// error, as for an in-place write). A target that is no regular file (a folder, a named pipe, a
// device) is refused before anything is written, and stays as it is.
std::expected<void, FileError> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);
// Whether a file of `size` bytes fits under the process's file-size limit (RLIMIT_FSIZE). Every
// writer that truncates a file first must ask before it truncates.
bool within_file_size_limit(std::size_t size);
// Writes beyond the process's file-size limit then fail with EFBIG instead of ending the process
// with SIGXFSZ. Called once at start-up.
void ignore_file_size_signal();
// Raises the soft limit on open files to the hard limit (or, without a hard limit, to the most
// the system allows), so that deep project walks and many open files do not run short. Called
// once at start-up; a refusal leaves the limit as it was.
void raise_open_file_limit();
// The bytes of the regular file `name` in the folder open as `folder_fd` (AT_FDCWD: `name` as a
// path), and its status into `status`; nothing for anything else (a named pipe would block the
// reader) or when it cannot be read.
std::optional<std::string> read_regular_file_at(int folder_fd, const char* name, struct stat* status = nullptr,
                                                int extra_flags = 0);
// Writes all of `bytes` to `fd`, resuming after interruptions and short writes; false (errno set)
// on an error.
bool write_all(int fd, std::string_view bytes);
// Creates the folder and every missing parent.
std::expected<void, FileError> create_folders(const std::filesystem::path& path);
// Removes a file (not a folder).
std::expected<void, FileError> remove_file(const std::filesystem::path& path);

}  // namespace zandrel
