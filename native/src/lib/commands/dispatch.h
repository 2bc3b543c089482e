#pragma once
// One line of a command table and the routing of an invoke request to it.
#include <string>
#include <string_view>
#include <vector>

#include "commands/binding.h"
#include "commands/json.h"
#include "commands/request.h"
#include "commands/state_registry.h"

namespace zandrel {

enum class RunsOn { UiThread, Spawned };

using CommandBody = CommandOutcome (*)(const BoundArgs&);

struct CommandSpec {
  std::string_view name;
  std::vector<Param> params;
  RunsOn runs;
  CommandBody body;
};

// A table's lookup by name: the line of that command, or nothing.
using FindCommand = const CommandSpec* (*)(std::string_view name);

// Routes one invoke request. True when the name is one of the table's commands: the request
// has then been answered, or will be by its spawned task. False when the name is unknown: the
// request is left untouched and unanswered for the shell to refuse.
bool dispatch_command(InvokeRequest& request, FindCommand find, const StateRegistry& states);

// The shell's refusal of a name that no command has.
std::string command_not_found_text(std::string_view name);

}  // namespace zandrel
