#include "workspace/paths.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>


#include "app/states.h"
#include "common/utf8.h"
#include "platform/sys_error.h"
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

bool exists_following_links(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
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

// A dangling link at `path`: where it points, made absolute.
std::optional<fs::path> dangling_link_target(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  std::error_code ec;
  fs::path target = fs::read_symlink(path, ec);
  if (ec) return fs::path();
  return target.is_absolute() ? target : path.parent_path() / target;
}

}  // namespace

std::expected<fs::path, std::string> canonicalize(const fs::path& path) {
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
  return canonicalize(root);
}

std::expected<fs::path, std::string> resolve_project_path(const fs::path& root, std::string_view relative) {
  if (!relative.empty()) {
    char first = relative.front();
    bool drive = relative.size() >= 2 && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) &&
                 relative[1] == ':';
    if (first == '/' || first == '\\' || drive) return std::unexpected<std::string>(kPathOutside);
  }
  // The system would cut the text at a NUL byte, so ".env\0" would name .env past every test of
  // the text.
  if (relative.find('\0') != std::string_view::npos) return std::unexpected<std::string>(kInvalidProjectPath);
  auto parts = split_relative(relative);
  for (auto part : parts)
    if (part == "..") return std::unexpected<std::string>(kPathOutside);

  fs::path joined = root;
  for (auto part : parts) joined /= fs::path(std::string(part));

  auto canonical_root = canonicalize(root);
  if (!canonical_root) return std::unexpected(canonical_root.error());
  // A dangling link on the way would let a write create its target wherever it points: follow
  // it (and any link its target's path meets) and require the target to stay inside too.
  fs::path probe = joined;
  for (int hops = 0;; ++hops) {
    fs::path ancestor = probe;
    std::optional<fs::path> dangling;
    while (!exists_following_links(ancestor)) {
      if (!dangling) dangling = dangling_link_target(ancestor);
      if (dangling) break;
      fs::path parent = ancestor.parent_path();
      if (parent.empty() || parent == ancestor) return std::unexpected<std::string>(kInvalidProjectPath);
      ancestor = parent;
    }
    if (dangling) {
      if (dangling->empty() || hops >= 40) return std::unexpected<std::string>(kPathResolvesOutside);
      probe = *dangling;
      continue;
    }
    auto canonical_ancestor = canonicalize(ancestor);
    if (!canonical_ancestor) return std::unexpected(canonical_ancestor.error());
    if (!leading_run(components(*canonical_root), components(*canonical_ancestor)))
      return std::unexpected<std::string>(kPathResolvesOutside);
    return joined;
  }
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
  for (auto suffix : kProtectedSuffixes)
    if (std::string_view(lowered).ends_with(suffix)) return true;
  return false;
}

bool resolves_to_protected_file(const fs::path& root, const fs::path& resolved) {
  // The final path of the nearest existing ancestor, with the parts that do not exist yet.
  fs::path ancestor = resolved;
  std::vector<fs::path> missing;
  struct stat st{};
  while (::stat(ancestor.c_str(), &st) != 0) {
    fs::path parent = ancestor.parent_path();
    if (parent.empty() || parent == ancestor) return false;
    missing.push_back(ancestor.filename());
    ancestor = parent;
  }
  auto target = canonicalize(ancestor);
  if (!target) return false;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) *target /= *it;
  if (same_path(*target, resolved)) return false;
  auto canonical_root = canonicalize(root);
  if (!canonical_root) return false;
  return is_protected_secret_file(relative_display_path(*canonical_root, *target));
}

}  // namespace zandrel
