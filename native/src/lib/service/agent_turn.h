#pragma once
// One model turn: the conversation posted to the turn endpoint, the answer read as an event
// stream, every event with data forwarded in order, the last "done" event's data returned.
// Waits on the service are raced against the cancellation notification.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/json.h"
#include "platform/http_client.h"
#include "service/cancellation_state.h"
#include "service/origin.h"

namespace zandrel::service {

inline constexpr const char* kTaskCancelled = "Task cancelled.";
inline constexpr std::size_t kMaxPendingEventText = std::size_t(64) << 20;

// Delivers one TurnEvent; answers the shell's error text when it cannot.
using EventSink = std::function<std::optional<std::string>(const Json& event)>;

std::expected<Json, std::string> run_agent_turn(const Endpoint& endpoint, const Json& messages,
                                                const std::optional<std::string>& model, const EventSink& sink,
                                                CancellationState& cancel);

// The outcome of a race between the service side and the cancellation listener.
enum class RaceWinner { Service, Cancel };

// Waits until the response head arrives or the request fails, or the listener is notified.
RaceWinner turn_send_or_cancel(HttpExchange& exchange, NotifyListener& listener);
// Waits until a chunk, the end of the body or a read error is ready, or the listener is notified.
RaceWinner turn_next_chunk_or_cancel(HttpExchange& exchange, NotifyListener& listener);
// Reads the rest of the body whole, or stops when the listener is notified ("Task cancelled.").
std::expected<std::string, std::string> read_body_or_cancel(HttpExchange& exchange, NotifyListener& listener);

}  // namespace zandrel::service
