/*
 * Command bodies that bind request arguments to the task machinery. Edits go through
 * run_guarded_edit with the project and task state. Begin creates and saves a new checkpoint, then
 * installs it as the active task. Cancel raises a shared flag and wakes waiters. Changes reads the
 * active task under its lock, and review and undo forward to functions that return JSON, nothing
 * or a message. Every error message becomes fail(...) and every result becomes ok(...).
 */
#include "tasks/commands.h"

#include "service/cancellation_state.h"
#include "tasks/change_list.h"
#include "tasks/guarded_edits.h"
#include "tasks/manifest.h"
#include "tasks/review.h"
#include "tasks/task_id.h"
#include "tasks/task_state.h"
#include "workspace/paths.h"
#include "workspace/project_state.h"

namespace zandrel::tasks {
namespace {

CommandOutcome edit(const BoundArgs& args, EditRequest request) {
  auto result = run_guarded_edit(args.app(), args.state<ProjectState>(), args.state<TaskState>(), request);
  if (!result) return fail(result.error());
  return ok(*result);
}

CommandOutcome null_or_fail(const std::expected<void, std::string>& outcome) {
  if (!outcome) return fail(outcome.error());
  return ok_null();
}

CommandOutcome list_or_fail(const std::expected<OrderedJson, std::string>& outcome) {
  if (!outcome) return fail(outcome.error());
  return ok(*outcome);
}

}  // namespace

CommandOutcome project_write(const BoundArgs& args) {
  // The EditRequest fields in order are kind, path, content, search text, replacement and expected
  // hash; create passes no expected hash.
  return edit(args, {EditRequest::Write, args.str("path"), args.str("content"), {}, {}, args.opt_str("expectedHash")});
}
CommandOutcome project_create(const BoundArgs& args) {
  return edit(args, {EditRequest::Create, args.str("path"), args.str("content"), {}, {}, std::nullopt});
}
CommandOutcome project_apply(const BoundArgs& args) {
  return edit(args, {EditRequest::Apply, args.str("path"), {}, args.str("search"), args.str("replacement"),
                     args.opt_str("expectedHash")});
}
CommandOutcome project_delete(const BoundArgs& args) {
  return edit(args, {EditRequest::Delete, args.str("path"), {}, {}, {}, args.opt_str("expectedHash")});
}

CommandOutcome task_begin(const BoundArgs& args) {
  // Cleared even if begin fails below, so a cancel left over from an earlier task cannot stop the
  // new one.
  args.state<CancellationState>().cancelled.exchange(false);  // first, whatever happens next
  std::string id = make_task_id(now(), random_uuid_v4());
  auto root = current_root(args.state<ProjectState>());
  if (!root) return fail(root.error());
  // The creation time comes from a second now() call, so it can differ slightly from the time in
  // the id.
  TaskCheckpoint record{id, *root, {}, format_created_at(now())};
  // The manifest is written before the lock is taken; if writing fails, the active task stays as
  // it was.
  if (auto written = write_manifest(args.app(), record); !written) return fail(written.error());
  auto lock = args.state<TaskState>().task.lock();
  if (!lock) return fail(kTaskLockFailed);
  **lock = std::move(record);
  return ok(Json(id));
}

CommandOutcome task_cancel(const BoundArgs& args) {
  args.state<CancellationState>().cancelled.exchange(true);
  // The flag is set before the wake-up, so woken waiters see it raised.
  args.state<CancellationState>().notifier.notify_waiters();
  return ok_null();
}

CommandOutcome task_changes(const BoundArgs& args) {
  auto lock = args.state<TaskState>().task.lock();
  if (!lock) return fail(kTaskLockFailed);
  // With no active task the list is empty rather than an error.
  if (!**lock) return ok(Json::array());
  // The change list is built while the lock is still held.
  return ok(to_json(task_file_changes(***lock)));
}

CommandOutcome task_accept_file(const BoundArgs& args) { return list_or_fail(accept_file(args.state<TaskState>(), args.str("path"))); }
CommandOutcome task_reject_file(const BoundArgs& args) {
  return list_or_fail(reject_file(args.app(), args.state<TaskState>(), args.str("path")));
}
// Accepting or rejecting everything answers null, while single-file review answers with the JSON
// that accept_file or reject_file returns.
CommandOutcome task_accept_all(const BoundArgs& args) { return null_or_fail(accept_all(args.state<TaskState>())); }
CommandOutcome task_reject_all(const BoundArgs& args) { return null_or_fail(reject_all(args.state<TaskState>())); }
// Undo works from the project state and a checkpoint id rather than from the active task.
CommandOutcome task_undo_checkpoint(const BoundArgs& args) {
  return null_or_fail(undo_checkpoint(args.app(), args.state<ProjectState>(), args.str("checkpointId")));
}

}  // namespace zandrel::tasks
