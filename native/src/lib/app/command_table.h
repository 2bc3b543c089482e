#pragma once
// The program's 27 commands: name, arguments in binding order, where each runs, and its body.
#include <string_view>
#include <vector>

#include "commands/dispatch.h"

namespace zandrel {

const std::vector<CommandSpec>& command_table();

// Exact, byte-for-byte lookup: first by the name's length, then by its bytes.
const CommandSpec* find_command(std::string_view name);

// Routes one invoke request through the program's table (see dispatch_command).
inline bool dispatch_command(InvokeRequest& request, const StateRegistry& states) {
  return dispatch_command(request, find_command, states);
}

}  // namespace zandrel
