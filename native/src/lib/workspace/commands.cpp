#include "workspace/commands.h"

#include "app/states.h"

namespace zandrel::workspace {
namespace {

CommandOutcome not_yet(std::string_view name) {
  return fail(std::string(name) + " is not available yet.");
}

// Until the workspace lands: the open root or the messages every workspace command starts with.
std::expected<std::filesystem::path, std::string> open_root(const BoundArgs& args) {
  auto lock = args.project().root.lock();
  if (!lock) return std::unexpected<std::string>(kProjectLockFailed);
  if (!**lock) return std::unexpected<std::string>("Open a project first.");
  return ***lock;
}

}  // namespace

CommandOutcome project_open(const BoundArgs&) { return not_yet("project_open"); }
CommandOutcome project_open_recent(const BoundArgs&) { return not_yet("project_open_recent"); }
CommandOutcome project_recent(const BoundArgs&) { return ok(Json::array()); }
CommandOutcome project_refresh(const BoundArgs& args) {
  if (auto root = open_root(args); !root) return fail(root.error());
  return not_yet("project_refresh");
}
CommandOutcome project_tree(const BoundArgs& args) {
  if (auto root = open_root(args); !root) return fail(root.error());
  return not_yet("project_tree");
}
CommandOutcome project_index(const BoundArgs& args) {
  if (auto root = open_root(args); !root) return fail(root.error());
  return not_yet("project_index");
}
CommandOutcome project_read(const BoundArgs& args) {
  if (auto root = open_root(args); !root) return fail(root.error());
  return not_yet("project_read");
}
CommandOutcome project_read_files(const BoundArgs& args) {
  if (auto root = open_root(args); !root) return fail(root.error());
  return not_yet("project_read_files");
}
CommandOutcome project_search(const BoundArgs& args) {
  if (auto root = open_root(args); !root) return fail(root.error());
  return not_yet("project_search");
}

}  // namespace zandrel::workspace
