#pragma once
// The project walk: depth first from the root in the order the file system lists entries, with
// the ignore rules of `.ignore` files (always, also above the root) and, inside a git repository
// (a `.git` or `.jj` entry in the folder or above it), of `.gitignore` files, the repository's
// `info/exclude` and the user's global excludes file (workspace/ignore_stack.h). Hidden entries
// are walked, links are yielded but never followed, and whatever cannot be read is left out
// without a word.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel {

// Names that no walk or listing yields or enters, files and folders alike.
inline constexpr std::array<std::string_view, 10> SKIPPED_DIR_NAMES = {
    ".git", "dist", ".next", "build", "cache", "vendor", ".cache", "target", "node_modules", "coverage"};

bool is_skipped_dir(std::string_view name);

// Whether a project-relative path can name an entry of this name: not when it holds "\", which
// project paths take as a separator too, so that its text would name another path. The walk and
// the tree leave such entries out.
bool is_addressable_name(std::string_view name);

enum class EntryType { Folder, File, Link, Other };

struct WalkEntry {
  const std::string& path;  // absolute: the root's text, "/", the names below it (any length)
  std::string_view name;    // ends the path, so it is NUL-terminated
  EntryType type;
  // The folder that holds the entry, open while the visitor runs (-1 for the root): open the
  // entry relative to it, which works at any depth and never through a link swapped in above.
  int folder_fd = -1;
};

// Called for every yielded entry, the root first; answering false ends the walk.
using WalkVisitor = std::function<bool(const WalkEntry&)>;

// How many folders the walk keeps open at most, the root included; deeper ones are opened again
// from the root's side. Fewer when the process is short of descriptors.
inline constexpr std::size_t kWalkOpenFolders = 64;

void project_walk(const std::filesystem::path& root, const WalkVisitor& visit,
                  std::size_t open_folders = kWalkOpenFolders);

// The repository whose files are walked, as the conditional includes of the user's git
// configuration see it.
struct GitRepositoryInfo {
  std::string git_dir;                // its git folder, absolute (empty when it has none)
  std::optional<std::string> branch;  // the branch that HEAD names, without "refs/heads/"
};

// The user's global git excludes file: `core.excludesFile` of the global git configuration
// ($XDG_CONFIG_HOME/git/config, then ~/.gitconfig, with the files that their `[include]` sections
// and, for `repo`, their `[includeIf "gitdir:..."]`, `gitdir/i:` and `onbranch:` sections name),
// else $XDG_CONFIG_HOME/git/ignore (or ~/.config/git/ignore). A relative path is relative to the
// top of the repository's work tree, as git reads it.
std::optional<std::filesystem::path> global_excludes_file(const GitRepositoryInfo& repo = {});

// Project-relative text ("/" separators, invalid UTF-8 replaced) of a path that the walk built
// below `root`.
std::string walk_relative_text(std::string_view root, std::string_view path);

}  // namespace zandrel
