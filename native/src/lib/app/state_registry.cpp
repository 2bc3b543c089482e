/*
 * Registers project, task and cancellation states in order; the first that manage refuses stops
 * it, answering false.
 */
#include "app/state_registry.h"

#include "app/states.h"

namespace zandrel {

bool register_managed_states(StateRegistry& registry) {
  return registry.manage(std::make_unique<ProjectState>()) &&
         registry.manage(std::make_unique<TaskState>()) &&
         registry.manage(std::make_unique<CancellationState>());
}

}  // namespace zandrel
