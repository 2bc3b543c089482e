/*
 * Each command takes only its bound arguments and returns a CommandOutcome. Those arguments carry
 * the app, the shared project state and the named parameters.
 */
#pragma once
// Bodies of the project workspace commands.
#include "commands/binding.h"
#include "commands/json.h"

namespace zandrel::workspace {

CommandOutcome project_open(const BoundArgs& args);
CommandOutcome project_open_recent(const BoundArgs& args);
CommandOutcome project_recent(const BoundArgs& args);
CommandOutcome project_refresh(const BoundArgs& args);
CommandOutcome project_tree(const BoundArgs& args);
CommandOutcome project_index(const BoundArgs& args);
CommandOutcome project_read(const BoundArgs& args);
CommandOutcome project_read_files(const BoundArgs& args);
CommandOutcome project_search(const BoundArgs& args);

}  // namespace zandrel::workspace
