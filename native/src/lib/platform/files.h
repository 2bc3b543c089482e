#pragma once
// Whole-file operations with the system's error text on failure.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zandrel {

struct FileError {
  int code = 0;      // errno
  std::string text;  // system_error_text(code)
};

// The file's bytes; links are followed.
std::expected<std::string, FileError> read_file_bytes(const std::filesystem::path& path);
// Writes the bytes as the file's whole content, creating or truncating it.
std::expected<void, FileError> write_file_bytes(const std::filesystem::path& path, std::string_view bytes);
// Writes through a temporary file in the same folder, flushed and renamed over the target, so an
// interrupted write never leaves a partial file.
std::expected<void, FileError> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);
// Creates the folder and every missing parent.
std::expected<void, FileError> create_folders(const std::filesystem::path& path);
// Removes a file (not a folder).
std::expected<void, FileError> remove_file(const std::filesystem::path& path);

}  // namespace zandrel
