/*
 * Reads one project file for the model. resolve_beneath checks the text against the root, and a
 * protected result returns the placeholder without opening the file. Otherwise the file is opened
 * through open_beneath_for_reading, its size is checked by fstat, and its bytes are read and must
 * be valid UTF-8. The content comes back redacted, with the hash of the bytes as read.
 * read_result_value turns a result into a JSON object.
 */
#include "workspace/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <re2/re2.h>

#include "common/utf8.h"
#include "platform/sys_error.h"
#include "workspace/beneath.h"
#include "workspace/content_hash.h"
#include "workspace/paths.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

// Unicode white space spelled out: RE2's \s is ASCII only.
#define ZANDREL_WHITE_SPACE \
  "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"

// Group 1 is the keyword with white space and ":" or "=", group 2 the value up to white space or a
// quote. The static is compiled once, on the first call.
const RE2& redaction_pattern() {
  static const RE2 pattern(
      "(?i)((?:api[_-]?key|token|secret|password|authorization)[" ZANDREL_WHITE_SPACE "]*[:=][" ZANDREL_WHITE_SPACE
      "]*)([^" ZANDREL_WHITE_SPACE "\"']+)");
  return pattern;
}

}  // namespace

std::string redact_credentials(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, redaction_pattern(), "\\1[REDACTED]");
  return out;
}

// A protected file gives a result, not an error: the placeholder content, no hash and the text as
// given.
std::expected<ReadResult, std::string> read_file_for_model(const fs::path& root, std::string_view path) {
  auto resolved = resolve_beneath(root, path);
  if (!resolved) return std::unexpected(resolved.error());
  // Judged on the text as received and on the path it reaches through links (notes.txt linked
  // to .env).
  if (resolved->is_protected)
    return ReadResult{kProtectedContent, std::nullopt, std::string(path), true};

  auto fd = open_beneath_for_reading(*resolved);
  if (!fd) return std::unexpected(std::move(fd.error().text));
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(system_error_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) > MAX_READ_BYTES) return std::unexpected<std::string>(kFileTooLarge);
  auto bytes = read_descriptor(fd->get());
  if (!bytes) return std::unexpected(std::move(bytes.error().text));
  if (!is_valid_utf8(*bytes)) return std::unexpected<std::string>(kBinaryFile);
  // The hash covers the unredacted bytes. The path comes from the text joined onto the root, so
  // "src\\app.env.txt" shows as "src/app.env.txt".
  return ReadResult{redact_credentials(*bytes), hash_bytes(*bytes), relative_display_path(root, join_project_path(root, path)), false};
}

Json read_result_value(const ReadResult& result) {
  Json out = Json::object();
  out["content"] = result.content;
  out["hash"] = result.hash ? Json(*result.hash) : Json(nullptr);
  out["path"] = result.path;
  out["protected"] = result.is_protected;
  return out;
}

}  // namespace zandrel
