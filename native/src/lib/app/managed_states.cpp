/*
 * Puts a new ProjectState, TaskState and CancellationState into the registry that commands look
 * their state up in.
 */
#include "app/managed_states.h"

#include "service/cancellation_state.h"
#include "tasks/task_state.h"
#include "workspace/project_state.h"

namespace zandrel {

bool register_managed_states(StateRegistry& registry) {
  // The && stops at the first refused registration, so the states after it are left unregistered.
  return registry.manage(std::make_unique<ProjectState>()) &&
         registry.manage(std::make_unique<TaskState>()) &&
         registry.manage(std::make_unique<CancellationState>());
}

}  // namespace zandrel
