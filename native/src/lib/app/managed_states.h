#pragma once
#include "commands/state_registry.h"

namespace zandrel {

// Registers ProjectState, TaskState and CancellationState, empty, in this order; false when one
// of them is registered already.
bool register_managed_states(StateRegistry& registry);

}  // namespace zandrel
