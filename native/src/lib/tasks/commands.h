#pragma once
// Bodies of the task commands: begin and cancel, guarded edits, change list, review and undo.
#include "commands/binding.h"
#include "commands/json.h"

namespace zandrel::tasks {

CommandOutcome project_write(const BoundArgs& args);
CommandOutcome project_create(const BoundArgs& args);
CommandOutcome project_apply(const BoundArgs& args);
CommandOutcome project_delete(const BoundArgs& args);
CommandOutcome task_begin(const BoundArgs& args);
CommandOutcome task_cancel(const BoundArgs& args);
CommandOutcome task_changes(const BoundArgs& args);
CommandOutcome task_accept_file(const BoundArgs& args);
CommandOutcome task_reject_file(const BoundArgs& args);
CommandOutcome task_accept_all(const BoundArgs& args);
CommandOutcome task_reject_all(const BoundArgs& args);
CommandOutcome task_undo_checkpoint(const BoundArgs& args);

}  // namespace zandrel::tasks
