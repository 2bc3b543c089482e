#pragma once
// The program's 27 commands: name, arguments in binding order, where each runs, and its body.
#include <string_view>
#include <vector>

#include "commands/binding.h"
#include "commands/json.h"

namespace zandrel {

enum class RunsOn { UiThread, Spawned };

using CommandBody = CommandOutcome (*)(const BoundArgs&);

struct CommandSpec {
  std::string_view name;
  std::vector<Param> params;
  RunsOn runs;
  CommandBody body;
};

const std::vector<CommandSpec>& command_table();

// Exact, byte-for-byte lookup: first by the name's length, then by its bytes.
const CommandSpec* find_command(std::string_view name);

}  // namespace zandrel
