/*
 * Sends one authorized request to the service and turns the reply into JSON or an error message.
 * The stored session token is loaded first; without one, Unauthorized is answered before any
 * connection is made. The whole body is read, decoded by the charset of its Content-Type and
 * parsed. A parse failure outranks the status, so an HTML 404 gets the invalid-response message
 * with "404 Not Found". Only a parsed 2xx value is returned; any other status reports the
 * service's own error member.
 */
#include "service/service_request.h"

#include "platform/charset.h"
#include "platform/http_client.h"
#include "service/session_store.h"

namespace zandrel::service {

// Example: {"error":"Session expired"} gives that text, {"error":5} or [] gives fallback, and
// {"error":""} gives the empty string.
std::string error_member_or(const Json& answer, std::string fallback) {
  if (answer.is_object()) {
    auto it = answer.find("error");
    if (it != answer.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

std::expected<Json, std::string> service_request(const Endpoint& endpoint, std::string_view method,
                                                 std::string_view path, const std::optional<Json>& body) {
  SecretText token = load_session_token(endpoint);
  if (token.empty()) return std::unexpected(kUnauthorized);

  HttpRequest request;
  request.method = std::string(method);
  request.url = endpoint.origin + std::string(path);
  request.headers.emplace_back("Authorization", "Bearer " + token.str());
  request.headers.emplace_back(kClientHeader, kClientValue);
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = json_text(*body);
  }
  auto exchange = HttpExchange::start(std::move(request));
  if (!exchange) return std::unexpected(exchange.error());
  auto head = (*exchange)->await_head();
  if (!head) return std::unexpected(head.error());
  long status = head->status;
  auto bytes = (*exchange)->read_body();
  if (!bytes) return std::unexpected(bytes.error());
  auto content_type = head->header("Content-Type");
  // A missing Content-Type passes nullopt, so decode_body_text picks the charset from the bytes
  // alone.
  std::string text = decode_body_text(*bytes, content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
  bytes->clear();

  // The decoding above removed one byte-order mark; the reader accepts no further one.
  auto parsed = read_json(text);
  text.clear();
  if (!parsed) return std::unexpected("The server returned an invalid response (" + http_status_text(status) + ").");
  Json value = std::move(*parsed);
  // The status is checked only after a successful parse, so 300 with "{}" gives "Request failed"
  // and 599 with "oops" gives the invalid-response message.
  if (status < 200 || status > 299) return std::unexpected(error_member_or(value, "Request failed"));
  return value;
}

}  // namespace zandrel::service
