/*
 * Command bodies that turn one call's bound arguments into a JSON outcome for the open project.
 * Most commands take the current root from the shared ProjectState and fail with its error when
 * there is none. They then hand that root to a snapshot, tree, index, read or search helper and
 * wrap the result with ok or fail. Opening a project, whether picked or recent, goes through
 * open_project with the app and the same state, so later commands work on the new root.
 */
#include "workspace/commands.h"

#include "workspace/index.h"
#include "workspace/paths.h"
#include "workspace/project_state.h"
#include "workspace/read.h"
#include "workspace/search.h"
#include "workspace/settings.h"
#include "workspace/snapshot.h"
#include "workspace/tree.h"

namespace zandrel::workspace {
namespace {

// Folds an expected value into an outcome: an error message becomes a failure carrying that
// message, and a JSON value becomes a success.
CommandOutcome answer(std::expected<Json, std::string> result) {
  if (!result) return fail(std::move(result.error()));
  return ok(*result);
}

}  // namespace

CommandOutcome project_open(const BoundArgs& args) {
  auto folder = args.app().pick_folder();
  // When the picker yields no folder, the command succeeds with null rather than failing, and the
  // project state is left untouched.
  if (!folder) return ok_null();
  return answer(open_project(args.app(), args.state<ProjectState>(), *folder));
}

CommandOutcome project_open_recent(const BoundArgs& args) {
  return answer(open_project(args.app(), args.state<ProjectState>(), std::filesystem::path(args.str("path"))));
}

CommandOutcome project_recent(const BoundArgs& args) { return ok(Json(load_settings(args.app()).recent_projects)); }

CommandOutcome project_refresh(const BoundArgs& args) {
  auto root = current_root(args.state<ProjectState>());
  if (!root) return fail(root.error());
  return answer(project_snapshot(*root));
}

CommandOutcome project_tree(const BoundArgs& args) {
  auto root = current_root(args.state<ProjectState>());
  if (!root) return fail(root.error());
  auto tree = build_tree(*root, *root, TREE_DEPTH);
  if (!tree) return fail(tree.error());
  return ok(serialize_tree(*tree));
}

CommandOutcome project_index(const BoundArgs& args) {
  auto root = current_root(args.state<ProjectState>());
  if (!root) return fail(root.error());
  return ok(index_to_ordered_json(scan_project_index(*root)));
}

CommandOutcome project_read(const BoundArgs& args) {
  auto root = current_root(args.state<ProjectState>());
  if (!root) return fail(root.error());
  auto result = read_file_for_model(*root, args.str("path"));
  if (!result) return fail(result.error());
  return ok(read_result_value(*result));
}

CommandOutcome project_read_files(const BoundArgs& args) {
  auto root = current_root(args.state<ProjectState>());
  if (!root) return fail(root.error());
  Json results = Json::array();
  const auto& paths = args.strings("paths");
  // Reads at most MAX_READ_FILES paths and drops any beyond them. The first path that fails to
  // read fails the whole command, and the results already gathered are discarded.
  for (std::size_t i = 0; i < paths.size() && i < MAX_READ_FILES; ++i) {
    auto result = read_file_for_model(*root, paths[i]);
    if (!result) return fail(result.error());
    results.push_back(read_result_value(*result));
  }
  return ok(results);
}

CommandOutcome project_search(const BoundArgs& args) {
  auto root = current_root(args.state<ProjectState>());
  if (!root) return fail(root.error());
  return ok(Json(search_project(*root, args.str("query"))));
}

}  // namespace zandrel::workspace
