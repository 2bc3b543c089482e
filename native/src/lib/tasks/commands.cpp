#include "tasks/commands.h"

#include "app/states.h"

namespace zandrel::tasks {
namespace {

CommandOutcome not_yet(std::string_view name) {
  return fail(std::string(name) + " is not available yet.");
}

}  // namespace

CommandOutcome project_write(const BoundArgs&) { return not_yet("project_write"); }
CommandOutcome project_create(const BoundArgs&) { return not_yet("project_create"); }
CommandOutcome project_apply(const BoundArgs&) { return not_yet("project_apply"); }
CommandOutcome project_delete(const BoundArgs&) { return not_yet("project_delete"); }
CommandOutcome task_begin(const BoundArgs& args) {
  args.cancel().cancelled.exchange(false);
  return not_yet("task_begin");
}
CommandOutcome task_cancel(const BoundArgs& args) {
  args.cancel().cancelled.exchange(true);
  args.cancel().notifier.notify_waiters();
  return ok_null();
}
CommandOutcome task_changes(const BoundArgs& args) {
  auto lock = args.task().task.lock();
  if (!lock) return fail(kTaskLockFailed);
  if (!**lock) return ok(Json::array());
  return not_yet("task_changes");
}
CommandOutcome task_accept_file(const BoundArgs&) { return not_yet("task_accept_file"); }
CommandOutcome task_reject_file(const BoundArgs&) { return not_yet("task_reject_file"); }
CommandOutcome task_accept_all(const BoundArgs&) { return not_yet("task_accept_all"); }
CommandOutcome task_reject_all(const BoundArgs&) { return not_yet("task_reject_all"); }
CommandOutcome task_undo_checkpoint(const BoundArgs&) { return not_yet("task_undo_checkpoint"); }

}  // namespace zandrel::tasks
