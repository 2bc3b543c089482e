/*
 * Binds each service command to its operation. The bound arguments are read by name, and the
 * operation runs against command_endpoint(). answer() turns the operation's expected result into a
 * CommandOutcome: a failure's message is passed on unchanged and a success's JSON is returned as
 * it is. Logout and the usage event answer null instead of the service's reply. The agent turn
 * forwards each streamed event to the caller's onEvent channel and watches the shared
 * CancellationState.
 */
#include "service/commands.h"

#include "service/agent_turn.h"
#include "service/auth.h"
#include "service/cancellation_state.h"
#include "service/origin.h"
#include "service/service_request.h"
#include "service/session_store.h"

namespace zandrel::service {
namespace {

CommandOutcome answer(const std::expected<Json, std::string>& result) {
  if (!result) return fail(result.error());
  return ok(*result);
}

}  // namespace

CommandOutcome auth_login(const BoundArgs& args) {
  return answer(sign_in(command_endpoint(), args.str("email"), args.str("password"), args.boolean("remember")));
}

CommandOutcome auth_restore(const BoundArgs&) { return answer(restore_session(command_endpoint())); }

CommandOutcome auth_logout(const BoundArgs&) {
  auto removed = delete_session_token(command_endpoint());
  if (!removed) return fail(removed.error());
  return ok_null();
}

CommandOutcome models_list(const BoundArgs&) {
  return answer(service_request(command_endpoint(), "GET", "/api/models", std::nullopt));
}

CommandOutcome zandrel_event(const BoundArgs& args) {
  Json event = Json::object();
  event["eventType"] = args.str("eventType");
  event["source"] = args.str("source");
  auto result = service_request(command_endpoint(), "POST", "/api/analytics/event", event);
  if (!result) return fail(result.error());
  return ok_null();
}

CommandOutcome agent_turn(const BoundArgs& args) {
  const Channel& channel = args.channel("onEvent");
  // The sink holds the channel by reference, so it must not be kept past this call.
  EventSink sink = [&channel](const Json& event) { return channel.send(event); };
  return answer(run_agent_turn(command_endpoint(), args.json("messages"), args.opt_str("model"), sink, args.state<CancellationState>()));
}

}  // namespace zandrel::service
