#pragma once
// Reading one project file for the model: protected files withheld, size and text limits,
// credential assignments redacted, the content hash of the bytes read.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/json.h"

namespace zandrel {

inline constexpr std::uint64_t MAX_READ_BYTES = 1'500'000;
inline constexpr std::size_t MAX_READ_FILES = 30;
inline constexpr const char* kProtectedContent = "[PROTECTED FILE \xE2\x80\x94 content withheld]";
inline constexpr const char* kFileTooLarge = "File is too large to read safely.";
inline constexpr const char* kBinaryFile = "Binary files are not sent to the model.";

struct ReadResult {
  std::string content;
  std::optional<std::string> hash;
  std::string path;
  bool is_protected = false;
};

// Replaces the value of every credential assignment by "[REDACTED]".
std::string redact_credentials(std::string_view text);

std::expected<ReadResult, std::string> read_file_for_model(const std::filesystem::path& root, std::string_view path);

// Keys sorted: content, hash, path, protected.
Json read_result_value(const ReadResult& result);

}  // namespace zandrel
