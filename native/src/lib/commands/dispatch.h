#pragma once
#include "app/state_registry.h"
#include "commands/request.h"

namespace zandrel {

// Routes one invoke request. True when the name is one of the program's commands: the request
// has then been answered, or will be by its spawned task. False when the name is unknown: the
// request is left untouched and unanswered for the shell to refuse.
bool dispatch_command(InvokeRequest& request, const StateRegistry& states);

// The shell's refusal of a name that no command has.
std::string command_not_found_text(std::string_view name);

}  // namespace zandrel
