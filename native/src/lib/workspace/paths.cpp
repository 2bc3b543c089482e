#include "workspace/paths.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>


#include "common/utf8.h"
#include "platform/sys_error.h"
#include "workspace/project_state.h"
#include "workspace/text_case.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kProtectedSuffixes = {".pem", ".key", ".p12", ".pfx", "id_rsa",
                                                                 "id_ed25519"};

std::vector<std::string_view> split_relative(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      std::string_view part = text.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  return parts;
}

// Components of an absolute or relative path, without empty and "." parts.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    std::string text = part.string();
    if (text.empty() || text == ".") continue;
    out.push_back(std::move(text));
  }
  return out;
}

bool leading_run(const std::vector<std::string>& prefix, const std::vector<std::string>& whole) {
  if (prefix.size() > whole.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (prefix[i] != whole[i]) return false;
  return true;
}

}  // namespace

std::expected<fs::path, std::string> canonicalize(const fs::path& path) {
  // The system would read the text only up to a NUL byte and so name another file or folder.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(system_error_text(EINVAL));
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::unexpected(system_error_text(errno));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

bool is_folder(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b) && a.is_absolute() == b.is_absolute(); }

std::expected<fs::path, std::string> current_root(ProjectState& state) {
  fs::path root;
  {
    auto lock = state.root.lock();
    if (!lock) return std::unexpected<std::string>(kProjectLockFailed);
    if (!**lock) return std::unexpected<std::string>(kOpenProjectFirst);
    root = ***lock;
  }
  if (!is_folder(root)) return std::unexpected<std::string>(kProjectGone);
  auto canonical = canonicalize(root);
  // The open folder's path was canonical when it was opened: now leading elsewhere, the folder or
  // one above it was moved and a link put in its place, and the link's target is not the project.
  if (canonical && !same_path(*canonical, root)) return std::unexpected<std::string>(kProjectGone);
  return canonical;
}

fs::path join_project_path(const fs::path& root, std::string_view relative) {
  fs::path joined = root;
  for (auto part : split_relative(relative)) joined /= fs::path(std::string(part));
  return joined;
}

std::string relative_display_path(const fs::path& root, const fs::path& path) {
  auto root_parts = components(root);
  auto path_parts = components(path);
  std::string text;
  if (leading_run(root_parts, path_parts)) {
    for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) {
      if (!text.empty()) text += '/';
      text += path_parts[i];
    }
  } else {
    text = path.string();
  }
  text = utf8_lossy(text);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

bool is_protected_secret_file(std::string_view relative) {
  std::string text(relative);
  for (char& c : text)
    if (c == '\\') c = '/';
  std::string lowered = unicode_lower(text);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= lowered.size(); ++i) {
    if (i == lowered.size() || lowered[i] == '/') {
      std::string_view piece(lowered.data() + start, i - start);
      if (piece == ".env" || piece.starts_with(".env.") || piece.find("credentials") != std::string_view::npos)
        return true;
      start = i + 1;
    }
  }
  // The suffix test also on the path as resolution uses it, without empty and "." parts: "id_rsa/",
  // "key.pem/." and "x.p12//" name the same file as their plain forms.
  std::string used;
  for (auto part : split_relative(lowered)) {
    if (!used.empty()) used += '/';
    used += part;
  }
  for (auto suffix : kProtectedSuffixes)
    if (std::string_view(lowered).ends_with(suffix) || std::string_view(used).ends_with(suffix)) return true;
  return false;
}

}  // namespace zandrel
