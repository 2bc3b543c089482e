#pragma once
// Bodies of the service commands: sign-in, session, models, usage events and the agent turn.
#include "commands/binding.h"
#include "commands/json.h"

namespace zandrel::service {

CommandOutcome auth_login(const BoundArgs& args);
CommandOutcome auth_restore(const BoundArgs& args);
CommandOutcome auth_logout(const BoundArgs& args);
CommandOutcome models_list(const BoundArgs& args);
CommandOutcome zandrel_event(const BoundArgs& args);
CommandOutcome agent_turn(const BoundArgs& args);

}  // namespace zandrel::service
