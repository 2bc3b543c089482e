#include "service/commands.h"

namespace zandrel::service {
namespace {

CommandOutcome not_yet(std::string_view name) {
  return fail(std::string(name) + " is not available yet.");
}

}  // namespace

CommandOutcome auth_login(const BoundArgs&) { return not_yet("auth_login"); }
CommandOutcome auth_restore(const BoundArgs&) { return not_yet("auth_restore"); }
CommandOutcome auth_logout(const BoundArgs&) { return not_yet("auth_logout"); }
CommandOutcome models_list(const BoundArgs&) { return not_yet("models_list"); }
CommandOutcome zandrel_event(const BoundArgs&) { return not_yet("zandrel_event"); }
CommandOutcome agent_turn(const BoundArgs&) { return not_yet("agent_turn"); }

}  // namespace zandrel::service
