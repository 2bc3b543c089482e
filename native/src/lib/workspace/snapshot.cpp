/*
 * Builds the JSON snapshot of a project root (its path text, the bounded tree, an empty change
 * list and the index) and opens a folder as the project. Opening runs in a fixed order:
 * canonicalize, check it is a folder, store it as the open root under the state's lock, record it
 * among the recent projects, then answer the snapshot. The root is stored before settings are
 * saved and before the Unicode check runs, so a failure at either later step still leaves the
 * folder open.
 */
#include "workspace/snapshot.h"

#include "common/utf8.h"
#include "workspace/index.h"
#include "workspace/paths.h"
#include "workspace/project_state.h"
#include "workspace/settings.h"
#include "workspace/tree.h"

namespace zandrel {
namespace fs = std::filesystem;

std::expected<Json, std::string> project_snapshot(const fs::path& root) {
  const std::string& text = root.native();
  // The check runs before any listing, so a root whose bytes are not UTF-8 never becomes the
  // snapshot's "root" text.
  if (!is_valid_utf8(text)) return std::unexpected<std::string>(kRootNotUnicode);
  auto tree = build_tree(root, root, TREE_DEPTH);
  if (!tree) return std::unexpected(tree.error());
  Json snapshot = Json::object();
  snapshot["root"] = text;
  snapshot["tree"] = tree_to_value(*tree);
  snapshot["changes"] = Json::array();
  snapshot["index"] = index_to_value(scan_project_index(root));
  return snapshot;
}

std::expected<Json, std::string> open_project(const AppHandle& app, ProjectState& state, const fs::path& folder) {
  auto canonical = canonicalize(folder);
  if (!canonical) return std::unexpected(canonical.error());
  if (!is_folder(*canonical)) return std::unexpected<std::string>(kSelectProjectFolder);
  {
    // The lock lives only in this block, so it is released before the settings are read and
    // written; failing to take it leaves nothing changed.
    auto lock = state.root.lock();
    if (!lock) return std::unexpected<std::string>(kProjectLockFailed);
    **lock = *canonical;
  }
  Settings settings = load_settings(app);
  // Lossy text is recorded, so even a non-Unicode root gets an entry.
  enter_recent_project(settings, utf8_lossy(canonical->native()));
  // A failed save answers its error although the root is already set.
  if (auto saved = save_settings(app, settings); !saved) return std::unexpected(saved.error());
  return project_snapshot(*canonical);
}

}  // namespace zandrel
