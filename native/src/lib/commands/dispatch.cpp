/*
 * Routes an invoke request to its command and answers it through the request's reply. UI-thread
 * commands are bound and run at once on the caller's thread; spawned ones move the whole request
 * into a task that binds and runs later. run_bound answers with the body's JSON text or with one
 * error text from binding, the body, or a caught exception.
 */
#include "commands/dispatch.h"

#include <exception>

#include "platform/runtime.h"

namespace zandrel {
namespace {

void run_bound(const CommandSpec& spec, InvokeRequest& request, const StateRegistry& states) {
  auto bound = bind_arguments(spec.name, spec.params, request, states);
  if (!bound) {
    request.reply.reject(std::move(bound.error()));
    return;
  }
  try {
    CommandOutcome outcome = spec.body(*bound);
    if (outcome)
      request.reply.resolve(std::move(outcome->text));
    else
      request.reply.reject(std::move(outcome.error()));
  } catch (const std::exception& e) {
    request.reply.reject("Command " + std::string(spec.name) + " failed unexpectedly: " + e.what());
  } catch (...) {
    request.reply.reject("Command " + std::string(spec.name) + " failed unexpectedly");
  }
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(InvokeRequest& request, FindCommand find, const StateRegistry& states) {
  const CommandSpec* spec = find(request.cmd);
  if (!spec) return false;
  if (spec->runs == RunsOn::UiThread) {
    run_bound(*spec, request, states);
    return true;
  }
  // Network commands: the whole request moves into the task; binding happens there.
  auto owned = std::make_shared<InvokeRequest>(std::move(request));
  // The registry is captured by reference, so it must outlive every spawned task; the shared
  // pointer keeps the moved request alive until the task ends.
  spawn_task([spec, owned, &states] { run_bound(*spec, *owned, states); });
  return true;
}

}  // namespace zandrel
