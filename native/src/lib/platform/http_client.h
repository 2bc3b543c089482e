#pragma once
// The HTTP client: one exchange per request (a new connection each time), HTTP/1.1, no time
// limit, no retry, at most 10 redirects (the user name and password of a redirect's address are
// dropped, never sent), proxies from the environment and TLS with the system's trust plus
// SSL_CERT_FILE / SSL_CERT_DIR. An exchange is driven step by step by its owner, so
// a wait can be raced against something else and broken at once from another thread (`wake`).
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zandrel {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in order; values are sent as given
  std::optional<std::string> body;
  // The request carries a credential: the sign-in's body, or a token (an Authorization header
  // always counts). No redirect takes it to an origin (scheme, host and port) other than its URL's,
  // so neither elsewhere nor from https to plain http: such a hop ends the exchange with the
  // redirect error, and nothing of it is answered.
  bool carries_credential = false;
};

struct HttpHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // raw names and values, in order
  // The first header of that name (compared without regard to ASCII letter case).
  std::optional<std::string> header(std::string_view name) const;
};

// The client's error message phrases.
inline constexpr const char* kBuilderError = "builder error";
inline constexpr const char* kSendError = "error sending request";
inline constexpr const char* kBodyError = "request or response body error";
inline constexpr const char* kRedirectError = "error following redirect";

// The standard reason phrase of a status code, or nothing.
std::optional<std::string_view> http_reason_phrase(long status);
// "200 OK", "599 <unknown status code>".
std::string http_status_text(long status);

class HttpExchange {
 public:
  // Starts the request. Fails with "builder error" when it cannot be built (for example a header
  // value that is not visible ASCII, space or tab).
  static std::expected<std::unique_ptr<HttpExchange>, std::string> start(HttpRequest request);
  virtual ~HttpExchange() = default;

  // One step of the transfer without waiting: moves data, then reports the state below.
  virtual void advance() = 0;
  // Blocks until the connection has activity or `wake` is called (then advance again).
  virtual void wait() = 0;
  // Thread-safe: breaks the current or next `wait` at once.
  virtual void wake() = 0;
  // A callable that wakes this exchange and stays safe to call after the exchange is destroyed.
  virtual std::function<void()> waker() = 0;

  // The final response head has arrived (redirects and interim answers excluded).
  virtual bool head_ready() const = 0;
  virtual const HttpHead& head() const = 0;
  // The transfer failed; the client's error message text.
  virtual std::optional<std::string> error() const = 0;
  // A body chunk is waiting (take it with take_chunk) or the body has ended.
  virtual bool chunk_ready() const = 0;
  // The next chunk, or nothing when the body has ended. Only after chunk_ready().
  virtual std::optional<std::string> take_chunk() = 0;

  // Blocking helpers.
  std::expected<HttpHead, std::string> await_head();
  // Reads the rest of the body whole.
  std::expected<std::string, std::string> read_body();
};

}  // namespace zandrel
