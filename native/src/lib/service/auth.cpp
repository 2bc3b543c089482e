/*
 * Signs in by posting the email, password and remember flag to the login endpoint. The session
 * token is taken from the x-session-token header, stored in the secret-store entry for the
 * endpoint, and the answer's "user" member is returned. restore_session asks /api/auth/me through
 * service_request and returns its user the same way.
 */
#include "service/auth.h"

#include "platform/http_client.h"
#include "service/service_request.h"
#include "service/session_store.h"

namespace zandrel::service {
namespace {

// The "user" member of an object; null when the value is not an object or has no such member.
Json user_of(const Json& value) {
  if (value.is_object()) {
    auto it = value.find("user");
    if (it != value.end()) return *it;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> session_token_header(const HttpHead& head) {
  auto value = head.header("x-session-token");
  if (!value) return std::nullopt;
  // Every byte must be printable ASCII or a tab; a value such as "ab\x01" gives no token.
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  return value;
}

std::expected<Json, std::string> sign_in(const Endpoint& endpoint, const std::string& email,
                                         const std::string& password, bool remember) {
  OrderedJson login = OrderedJson::object();
  login["email"] = email;
  login["password"] = password;
  login["remember"] = remember;

  HttpRequest request;
  request.method = "POST";
  request.url = endpoint.origin + "/api/auth/login";
  request.headers.emplace_back(kClientHeader, kClientValue);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json_text(login);  // the exchange zeroes it when it is released
  request.carries_credential = true;  // the password: no redirect takes it off the service's origin
  // Once serialized, login's copy of the password is overwritten with NULs.
  login["password"].get_ref<std::string&>().assign(password.size(), '\0');

  auto exchange = HttpExchange::start(std::move(request));
  if (!exchange) return std::unexpected(exchange.error());
  auto head = (*exchange)->await_head();
  if (!head) return std::unexpected(head.error());
  std::optional<SecretText> token;
  if (auto value = session_token_header(*head)) {
    token.emplace(std::string(*value));
    zero_string(*value);
  }
  long status = head->status;
  auto bytes = (*exchange)->read_body();
  // Releasing the exchange zeroes the request body holding the password, before the answer is
  // parsed.
  exchange->reset();
  const char* invalid = "The login server returned an invalid response.";
  if (!bytes) return std::unexpected(invalid);
  // UTF-8 only: no charset handling, and a byte-order mark is refused.
  auto parsed = read_json(*bytes);
  if (!parsed) return std::unexpected(invalid);
  Json value = std::move(*parsed);
  // The status is checked only after parsing, so a failure status with a non-JSON body reports the
  // invalid-response text, not "Login failed".
  if (status < 200 || status > 299) return std::unexpected(error_member_or(value, "Login failed"));
  auto entry = session_entry(endpoint);
  if (!entry) return std::unexpected(entry.error());
  if (!token) return std::unexpected("The server did not return a desktop session.");
  auto stored = store_session_token(*entry, token->str());
  if (!stored) return std::unexpected(stored.error());
  return user_of(value);
}

std::expected<Json, std::string> restore_session(const Endpoint& endpoint) {
  auto answer = service_request(endpoint, "GET", "/api/auth/me", std::nullopt);
  if (!answer) return std::unexpected(answer.error());
  return user_of(*answer);
}

}  // namespace zandrel::service
