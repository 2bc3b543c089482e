/*
 * Refuses a path whose last component is a dangling link, or a chain of them, when writing there
 * would create a file outside the project root. refuse_dangling_link_outside follows the chain one
 * link at a time. At each link it checks the canonical folder of the target against the canonical
 * root, using starts_with_components, which compares whole components.
 */
#include "tasks/link_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "workspace/paths.h"

namespace zandrel::tasks {
namespace fs = std::filesystem;

namespace {

// Compares whole components, so "/home/u/proj" is a prefix of "/home/u/proj/src" but "/home/u/pro"
// is not. Empty and "." components of the prefix, such as the empty one a trailing separator
// gives, are passed over without moving through whole.
bool starts_with_components(const fs::path& whole, const fs::path& prefix) {
  auto w = whole.begin();
  for (auto p = prefix.begin(); p != prefix.end(); ++p, ++w) {
    if (p->empty() || *p == ".") {
      --w;
      continue;
    }
    if (w == whole.end() || *w != *p) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> refuse_dangling_link_outside(const fs::path& root, const fs::path& full) {
  fs::path at = full;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    if (::stat(at.c_str(), &st) == 0) return std::nullopt;  // the target exists: resolution checked it
    std::vector<char> text(4096);
    ssize_t n = ::readlink(at.c_str(), text.data(), text.size());
    if (n <= 0) return std::nullopt;
    fs::path target(std::string(text.data(), static_cast<std::size_t>(n)));
    if (target.is_relative()) target = at.parent_path() / target;
    auto parent = canonicalize(target.parent_path());
    if (!parent) return std::nullopt;  // nothing could be created there
    auto canonical_root = canonicalize(root);
    if (!canonical_root) return canonical_root.error();
    fs::path name = target.filename();
    // A target ending in a separator, "." or ".." has no plain file name, so it gets the same
    // refusal as one outside the root.
    if (name.empty() || name == "." || name == ".." || !starts_with_components(*parent, *canonical_root))
      return std::string(kPathResolvesOutside);
    at = *parent / name;
  }
  return std::nullopt;  // the system refuses such a chain itself
}

}  // namespace zandrel::tasks
