/*
 * Sends one agent turn as a POST to the endpoint and reads the reply as a server-sent event
 * stream, racing every wait against a cancellation listener. race() alternates, in random order,
 * between the listener and advancing the HTTP exchange. A non-2xx reply is read in full and turned
 * into an error message. Otherwise chunks are decoded, split into SSE blocks, and each block's
 * JSON data goes to the sink as {data, event}. The data of a "done" event becomes the result,
 * which is returned once the stream ends cleanly.
 */
#include "service/agent_turn.h"

#include <random>

#include "common/utf8.h"
#include "service/service_request.h"
#include "service/session_store.h"
#include "service/sse_reader.h"

namespace zandrel::service {
namespace {

// A per-thread generator, seeded once from random_device; its lowest bit picks which side is
// polled first.
bool coin() {
  thread_local std::minstd_rand rng(std::random_device{}());
  return (rng() & 1) != 0;
}

// Each time the task is woken, the two sides are polled in a random order; the first one found
// ready wins.
template <typename ServiceReady>
RaceWinner race(HttpExchange& exchange, NotifyListener& listener, ServiceReady service_ready) {
  // Registers the exchange's waker, so a notification ends exchange.wait() and the loop polls the
  // listener again.
  listener.on_notify(exchange.waker());
  for (;;) {
    bool cancel_first = coin();
    for (int side = 0; side < 2; ++side) {
      bool poll_cancel = (side == 0) == cancel_first;
      if (poll_cancel) {
        if (listener.notified()) return RaceWinner::Cancel;
      } else {
        // Drives the transfer before asking whether the service side is ready.
        exchange.advance();
        if (service_ready()) return RaceWinner::Service;
      }
    }
    exchange.wait();
  }
}

}  // namespace

RaceWinner turn_send_or_cancel(HttpExchange& exchange, NotifyListener& listener) {
  // An error also counts as ready; callers tell the two apart with head_ready().
  return race(exchange, listener, [&] { return exchange.head_ready() || exchange.error().has_value(); });
}

RaceWinner turn_next_chunk_or_cancel(HttpExchange& exchange, NotifyListener& listener) {
  return race(exchange, listener, [&] { return exchange.chunk_ready(); });
}

std::expected<std::string, std::string> read_body_or_cancel(HttpExchange& exchange, NotifyListener& listener) {
  std::string body;
  for (;;) {
    if (turn_next_chunk_or_cancel(exchange, listener) == RaceWinner::Cancel) return std::unexpected(kTaskCancelled);
    auto chunk = exchange.take_chunk();
    // No chunk means the stream has ended: with an error, that error; otherwise the bytes gathered
    // so far.
    if (!chunk) {
      if (auto err = exchange.error()) return std::unexpected(*err);
      return body;
    }
    body += *chunk;
  }
}

std::expected<Json, std::string> run_agent_turn(const Endpoint& endpoint, const Json& messages,
                                                const std::optional<std::string>& model, const EventSink& sink,
                                                CancellationState& cancel) {
  // One listener for the whole turn, made before the flag is read: a Stop that lands at any moment
  // from here on is seen, also while the turn works between two waits.
  auto listener = cancel.notifier.listen();
  auto stopped = [&] { return listener->notified(); };
  if (cancel.cancelled.load()) return std::unexpected(kTaskCancelled);
  SecretText token = load_session_token(endpoint);
  // An empty token fails the turn before any request is made.
  if (token.empty()) return std::unexpected(kUnauthorized);

  Json turn_request = Json::object();
  turn_request["messages"] = messages;
  turn_request["model"] = model ? Json(*model) : Json(nullptr);

  HttpRequest request;
  request.method = "POST";
  request.url = endpoint.origin + "/api/zandrel/turn";
  request.headers.emplace_back("Authorization", "Bearer " + token.str());
  request.headers.emplace_back(kClientHeader, kClientValue);
  request.headers.emplace_back("Accept", "text/event-stream");
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json_text(turn_request);
  // Both are reset once the body and the Authorization header hold what they need.
  turn_request = Json();
  token = SecretText();

  // Checked before any connection is started.
  if (stopped()) return std::unexpected(kTaskCancelled);
  auto started = HttpExchange::start(std::move(request));
  if (!started) return std::unexpected(started.error());
  HttpExchange& exchange = **started;
  if (turn_send_or_cancel(exchange, *listener) == RaceWinner::Cancel) return std::unexpected(kTaskCancelled);
  // After a Service win without a head, error() holds a value.
  if (!exchange.head_ready()) return std::unexpected(*exchange.error());
  long status = exchange.head().status;
  if (status < 200 || status > 299) {
    auto body = read_body_or_cancel(exchange, *listener);
    // Only cancellation is passed on; any other read failure falls through to a null body.
    if (!body && body.error() == kTaskCancelled) return std::unexpected(kTaskCancelled);
    // The raw bytes: a byte-order mark or invalid UTF-8 makes the body unreadable, like any other
    // text that is not JSON.
    std::expected<Json, std::string> parsed = body ? read_json(*body) : Json(nullptr);
    // A body that is not JSON becomes null before it goes to error_member_or.
    Json value = parsed ? std::move(*parsed) : Json(nullptr);
    return std::unexpected(error_member_or(value, "Model request failed (" + http_status_text(status) + ")."));
  }

  // Kept across chunks, so an event split between two chunks is completed by the next one.
  Utf8StreamDecoder decoder;
  SseBuffer buffer;
  std::optional<Json> result;
  std::string text;
  for (;;) {
    if (turn_next_chunk_or_cancel(exchange, *listener) == RaceWinner::Cancel) return std::unexpected(kTaskCancelled);
    auto chunk = exchange.take_chunk();
    if (!chunk) {
      if (auto err = exchange.error()) return std::unexpected(*err);
      // Success needs both a done event and a clean end of stream; an error or interrupted event
      // after done still fails the turn.
      if (result) return std::move(*result);
      return std::unexpected("The model stream ended without a final response.");
    }
    text.clear();
    decoder.decode(*chunk, text);
    buffer.append(text);
    while (auto block = buffer.next_block()) {
      // Checked for each event, so a chunk holding many events stops promptly.
      if (stopped()) return std::unexpected(kTaskCancelled);
      SseEvent event = parse_sse_block(*block);
      // Blocks with no data are skipped.
      if (event.data.empty()) continue;
      auto parsed = read_json(event.data);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      Json data = std::move(*parsed);
      if (stopped()) return std::unexpected(kTaskCancelled);
      Json turn_event = Json::object();
      turn_event["data"] = data;
      turn_event["event"] = event.name;
      // The sink sees every event, done included, before it is acted on; an error from the sink
      // ends the turn.
      if (auto err = sink(turn_event)) return std::unexpected(*err);
      if (event.name == "done") {
        result = std::move(data);
      } else if (event.name == "error" || event.name == "interrupted") {
        return std::unexpected(error_member_or(data, "Stream interrupted"));
      }
    }
    // Checked after the complete blocks have been taken, so only an unfinished event's text counts
    // toward the limit.
    if (buffer.size() > kMaxPendingEventText)
      return std::unexpected("The model stream sent an event larger than 64 MiB.");
  }
}

}  // namespace zandrel::service
