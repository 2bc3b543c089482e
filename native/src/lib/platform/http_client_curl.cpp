// The HTTP client on Linux: libcurl's multi interface with one easy handle per exchange, so the
// owner can wait on the connection and be woken at once from another thread (curl_multi_wakeup).
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/http_client.h"

namespace zandrel {
namespace {

// curl_global_init runs once per process, on the first exchange started from any thread.
std::once_flag global_init;

// Only ASCII letters are folded; every other byte must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Only tab and 0x20 through 0x7e are allowed, so CR and LF are rejected and a value cannot start a
// new header line.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// A name must be non-empty, with no control character, space, DEL, non-ASCII byte or colon.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  return true;
}

constexpr long kMaxRedirects = 10;

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequal(text.substr(0, prefix.size()), prefix);
}

// The URL without a user name and password, so that no redirect turns them into a Basic
// Authorization header. A URL without them, or one that does not parse, is left as it is.
std::string without_userinfo(const std::string& url) {
  std::string out = url;
  CURLU* u = curl_url();
  char* user = nullptr;
  char* password = nullptr;
  char* text = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      (curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_OK ||
       curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK) &&
      curl_url_set(u, CURLUPART_USER, nullptr, 0) == CURLUE_OK && curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0) == CURLUE_OK && curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK)
    out = text;
  curl_free(user);
  curl_free(password);
  curl_free(text);
  curl_url_cleanup(u);
  return out;
}

// "scheme://host:port" in lower case, with the scheme's default port filled in.
std::string origin_of(std::string_view url) {
  std::string out;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    out = std::string(scheme ? scheme : "") + "://" + (host ? host : "") + ":" + (port ? port : "");
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return (v && *v) ? v : nullptr;
}

// Wakes a multi handle while it exists; shared with wakers that may outlive the exchange.
struct WakeTarget {
  std::mutex mutex;
  CURLM* multi = nullptr;
  bool pending = false;
  void wake() {
    std::lock_guard lock(mutex);
    // `pending` is set even without a poll in progress; wait consumes it, so a wake that comes
    // before wait is not lost.
    pending = true;
    if (multi) curl_multi_wakeup(multi);
  }
};

class CurlExchange final : public HttpExchange {
 public:
  explicit CurlExchange(HttpRequest request) : request_(std::move(request)) {}

  // The wake target is cleared first so that no concurrent wake reaches a multi handle being
  // destroyed. The easy handle is removed from the multi handle before either is cleaned up.
  ~CurlExchange() override {
    {
      std::lock_guard lock(target_->mutex);
      target_->multi = nullptr;
    }
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    free_headers();
    for (auto& [name, value] : head_.headers) wipe(value);  // a sign-in answer carries the token
    // The request held the token in its headers: clear them before they are released.
    for (auto& [name, value] : request_.headers) wipe(value);
    if (request_.body) wipe(*request_.body);
  }

  std::optional<std::string> init() {
    // Headers are checked before any curl handle exists; a bad one fails the start with the
    // builder error.
    for (const auto& [name, value] : request_.headers)
      if (!valid_header_name(name) || !valid_header_value(value)) return std::string(kBuilderError);
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) return std::string(kBuilderError);
    curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
    // Keeps curl from using signals, which would affect the whole process.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_SSL_ENABLE_ALPN, 0L);  // HTTP/1.1 without protocol negotiation
    // No time limit: curl's built-in 300 s connect limit is pushed out of reach (ten years).
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, 10L * 365 * 24 * 3600 * 1000);
    // Redirects are followed here, hop by hop, so that each hop takes the proxy of its own scheme.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    // Together with FRESH_CONNECT, every exchange and every hop opens its own connection and never
    // reuses one.
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy tunnel's answer is no head
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlExchange::on_header);
    // The callbacks get `this`, so the exchange must stay at one address; start keeps it behind a
    // unique_ptr.
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlExchange::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // Trust as OpenSSL honours it: SSL_CERT_FILE replaces the default bundle file and
    // SSL_CERT_DIR the default folder; the other default stays.
    if (const char* file = env("SSL_CERT_FILE")) curl_easy_setopt(easy_, CURLOPT_CAINFO, file);
    if (const char* dir = env("SSL_CERT_DIR")) curl_easy_setopt(easy_, CURLOPT_CAPATH, dir);
    first_origin_ = origin_of(request_.url);
    for (const auto& [name, value] : request_.headers)
      if (ascii_iequal(name, "Authorization")) request_.carries_credential = true;
    configure_hop();
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return std::string(kBuilderError);
    target_->multi = multi_;
    return std::nullopt;
  }

  // The URL, proxy, method, body and headers of the current hop (the request, or a redirect).
  void configure_hop() {
    curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
    configure_http_proxy();
    // The custom method is reset on each hop so that a previous hop's method does not carry over.
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
    if (request_.method == "POST") {
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
      if (request_.method != "GET") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    }
    if (request_.body) {
      // The explicit size lets bodies containing NUL bytes go out whole. POSTFIELDS points into
      // request_.body, so the body must stay alive and unchanged while the hop is sent.
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request_.body->size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body->data());
    }
    free_headers();
    for (const auto& [name, value] : request_.headers) {
      std::string line = name + ": " + value;
      headers_ = curl_slist_append(headers_, line.c_str());
      // curl_slist_append copies the line, so the local copy, which may hold a token, is wiped.
      wipe(line);
    }
    // No "Expect: 100-continue" for large bodies, and no default form content type.
    headers_ = curl_slist_append(headers_, "Expect:");
    if (!request_.body && request_.method == "POST") headers_ = curl_slist_append(headers_, "Content-Type:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  }

  // After a redirect answer has ended: the next hop, or the error that ends the exchange.
  void follow(const char* next) {
    char* url = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
    // The URL that gave the redirect answer, used in the error message.
    std::string current = url ? url : request_.url;
    std::string target = without_userinfo(next ? next : "");
    // Only absolute http and https targets are followed. A missing Location yields an empty target
    // and so the redirect error. With a credential, the target must also keep the first origin.
    bool allowed = (starts_with_ci(target, "http://") || starts_with_ci(target, "https://")) &&
                   (!request_.carries_credential || origin_of(target) == first_origin_);
    // The counter rises before the check, so the 11th redirect fails.
    if (++redirects_ > kMaxRedirects || !allowed) {
      done_ = true;
      error_ = std::string(kRedirectError) + " for url (" + current + ")";
      return;
    }
    // 301, 302 and 303 turn a POST into a GET without its body; 307 and 308 repeat it as it was.
    long code = status_;
    // HEAD keeps its method, like GET.
    if ((code == 301 || code == 302 || code == 303) && request_.method != "GET" && request_.method != "HEAD") {
      request_.method = "GET";
      if (request_.body) wipe(*request_.body);
      request_.body.reset();
      drop_header("Content-Type");
    }
    request_.url = target;
    // The handle is taken out of the multi handle so the new options apply when re-adding it
    // restarts the transfer.
    curl_multi_remove_handle(multi_, easy_);
    configure_hop();
    redirect_pending_ = false;
    // The redirect answer's headers are dropped so that the next hop's head starts empty.
    head_.headers.clear();
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      done_ = true;
      error_ = std::string(kRedirectError) + " for url (" + target + ")";
    }
  }

  // Removes every header of that name, not just the first, and wipes each value.
  void drop_header(std::string_view name) {
    auto& headers = request_.headers;
    for (auto it = headers.begin(); it != headers.end();) {
      if (ascii_iequal(it->first, name)) {
        wipe(it->second);
        it = headers.erase(it);
      } else {
        ++it;
      }
    }
  }

  void free_headers() {
    if (!headers_) return;
    // Each copied header line may hold a token, so it is zeroed before the list is freed.
    for (curl_slist* item = headers_; item; item = item->next) explicit_bzero(item->data, std::strlen(item->data));
    curl_slist_free_all(headers_);
    headers_ = nullptr;
  }

  void advance() override {
    // A paused transfer resumes only once the owner has taken every waiting chunk.
    if (paused_ && chunks_.empty() && !done_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      char* next = nullptr;
      // A redirect answer completed cleanly: the next hop starts instead of ending the exchange.
      if (msg->data.result == CURLE_OK && redirect_pending_) {
        curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &next);
        follow(next);
        if (!done_) curl_multi_perform(multi_, &running);
        break;  // the handle was re-added: its old messages are gone
      }
      done_ = true;
      finish(msg->data.result);
    }
  }

  // A wake that came before this call returns at once, without polling.
  void wait() override {
    {
      std::lock_guard lock(target_->mutex);
      if (target_->pending) {
        target_->pending = false;
        return;
      }
    }
    // Nothing to wait for: the exchange is over, or it is paused with a chunk still waiting for
    // the owner, so a poll would see no activity.
    if (done_ || (paused_ && !chunks_.empty())) return;
    int fds = 0;
    // Up to 1000 ms; the call returns earlier on socket activity or curl_multi_wakeup. A timeout
    // just leads to another advance.
    curl_multi_poll(multi_, nullptr, 0, 1000, &fds);
    std::lock_guard lock(target_->mutex);
    // The wake that ended the poll has been served.
    target_->pending = false;
  }

  void wake() override { target_->wake(); }
  std::function<void()> waker() override {
    // The lambda holds the shared WakeTarget, so it can be called after the exchange is gone.
    return [target = target_] { target->wake(); };
  }

  bool head_ready() const override { return head_ready_; }
  const HttpHead& head() const override { return head_; }
  std::optional<std::string> error() const override { return error_; }
  // Also true once the exchange is done, so a reader learns that the body ended.
  bool chunk_ready() const override { return !chunks_.empty() || done_; }

  std::optional<std::string> take_chunk() override {
    if (chunks_.empty()) return std::nullopt;
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return chunk;
  }

 private:
  static void wipe(std::string& s) {
    // Volatile writes, so the zeroing is not dropped before clear releases the string.
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
  }

  // Upper-case HTTP_PROXY for http URLs (curl reads only the lower-case name), and neither of
  // them when REQUEST_METHOD is set (a CGI environment, where HTTP_PROXY comes from a request).
  // Set for every hop: https URLs take curl's own reading of the environment.
  void configure_http_proxy() {
    // Cleared for every hop so that an http hop's proxy does not stick to a later https hop.
    curl_easy_setopt(easy_, CURLOPT_PROXY, nullptr);
    if (!starts_with_ci(request_.url, "http://")) return;
    if (env("REQUEST_METHOD")) {
      const char* all = env("all_proxy") ? env("all_proxy") : env("ALL_PROXY");
      // In CGI, only all_proxy applies; an empty string tells curl to use no proxy at all.
      curl_easy_setopt(easy_, CURLOPT_PROXY, all ? all : "");
      return;
    }
    // The lower-case name wins when both are set, because curl reads it itself.
    if (!env("http_proxy") && env("HTTP_PROXY")) curl_easy_setopt(easy_, CURLOPT_PROXY, env("HTTP_PROXY"));
  }

  void finish(CURLcode code) {
    if (code == CURLE_OK) {
      // The head may already be marked by the header or body callback; otherwise the last status
      // line read gives the status.
      if (!head_ready_) head_.status = status_;
      head_ready_ = true;  // a body-less answer still has its head
      return;
    }
    char* url = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
    std::string for_url = std::string(" for url (") + (url ? url : request_.url.c_str()) + ")";
    // After the head, a failure is a body error without a URL. Before it, an unsupported or
    // malformed URL after a redirect counts as the redirect error; anything else is a send error.
    if (head_ready_) {
      error_ = kBodyError;
    } else if (redirects_ > 0 && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT)) {
      error_ = kRedirectError + for_url;
    } else {
      error_ = kSendError + for_url;
    }
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<CurlExchange*>(self_ptr);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // An interim answer and each redirect begin with their own status line. Clearing here keeps
    // only the headers of the latest head.
    if (line.starts_with("HTTP/")) {  // a new status line: the previous head was not the final one
      self->head_.headers.clear();
      self->status_ = 0;
      auto sp = line.find(' ');
      // The three characters after the first space: "HTTP/1.1 404 Not Found" gives 404.
      if (sp != std::string_view::npos) self->status_ = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
      return size * count;
    }
    if (line.empty()) {
      long code = self->status_;
      bool interim = code >= 100 && code < 200;
      // A 3xx without Location is the final answer, and 304 never redirects.
      bool redirect = code >= 300 && code < 400 && code != 304 && self->has_location_;
      self->has_location_ = false;
      if (redirect) {
        self->redirect_pending_ = true;  // its body is read and dropped, then the next hop starts
      } else if (!interim) {
        self->head_.status = code;
        self->head_ready_ = true;
      }
      return size * count;
    }
    auto colon = line.find(':');
    // Lines without a colon are skipped.
    if (colon == std::string_view::npos) return size * count;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (ascii_iequal(name, "location")) self->has_location_ = true;
    self->head_.headers.emplace_back(std::move(name), std::string(value));
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<CurlExchange*>(self_ptr);
    size_t n = size * count;
    if (n == 0) return 0;
    // A redirect's body is consumed and discarded.
    if (self->redirect_pending_) return n;
    // Only one chunk is held at a time. After a pause, curl delivers the same data again once the
    // transfer is resumed.
    if (!self->chunks_.empty()) {  // hold the transfer until the owner took the waiting chunk
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Body data means the head is complete even if no blank line marked it.
    self->head_ready_ = true;
    self->chunks_.emplace_back(data, n);
    return n;
  }

  HttpRequest request_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::shared_ptr<WakeTarget> target_ = std::make_shared<WakeTarget>();
  HttpHead head_;
  // The status of the latest status line; head_.status takes only the final one.
  long status_ = 0;
  bool has_location_ = false;
  bool redirect_pending_ = false;
  long redirects_ = 0;
  std::string first_origin_;
  bool head_ready_ = false;
  bool done_ = false;
  bool paused_ = false;
  std::optional<std::string> error_;
  std::deque<std::string> chunks_;
};

}  // namespace

// The first match wins; later headers of the same name are ignored.
std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii_iequal(n, name)) return v;
  return std::nullopt;
}

std::expected<std::unique_ptr<HttpExchange>, std::string> HttpExchange::start(HttpRequest request) {
  auto exchange = std::make_unique<CurlExchange>(std::move(request));
  // On failure the unique_ptr destroys the partly built exchange, and its destructor skips handles
  // that were never created.
  if (auto err = exchange->init()) return std::unexpected(*err);
  return exchange;
}

std::expected<HttpHead, std::string> HttpExchange::await_head() {
  for (;;) {
    advance();
    // An error before the head ends the wait. An error after the head still returns the head, and
    // read_body reports it.
    if (auto err = error(); err && !head_ready()) return std::unexpected(*err);
    if (head_ready()) return head();
    wait();
  }
}

std::expected<std::string, std::string> HttpExchange::read_body() {
  std::string body;
  for (;;) {
    advance();
    // Advancing after each chunk resumes a paused transfer, so the next chunk can arrive without a
    // wait.
    while (chunk_ready()) {
      auto chunk = take_chunk();
      // No chunk while chunk_ready holds means the transfer is done; its error, if any, decides
      // the result.
      if (!chunk) {
        if (auto err = error()) return std::unexpected(*err);
        return body;
      }
      body += *chunk;
      advance();
    }
    wait();
  }
}

std::optional<std::string_view> http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue"; case 101: return "Switching Protocols"; case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK"; case 201: return "Created"; case 202: return "Accepted";
    case 203: return "Non Authoritative Information"; case 204: return "No Content"; case 205: return "Reset Content";
    case 206: return "Partial Content"; case 207: return "Multi-Status"; case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices"; case 301: return "Moved Permanently"; case 302: return "Found";
    case 303: return "See Other"; case 304: return "Not Modified"; case 305: return "Use Proxy";
    case 307: return "Temporary Redirect"; case 308: return "Permanent Redirect";
    case 400: return "Bad Request"; case 401: return "Unauthorized"; case 402: return "Payment Required";
    case 403: return "Forbidden"; case 404: return "Not Found"; case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable"; case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout"; case 409: return "Conflict"; case 410: return "Gone";
    case 411: return "Length Required"; case 412: return "Precondition Failed"; case 413: return "Payload Too Large";
    case 414: return "URI Too Long"; case 415: return "Unsupported Media Type"; case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed"; case 418: return "I'm a teapot"; case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity"; case 423: return "Locked"; case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required"; case 428: return "Precondition Required"; case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large"; case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error"; case 501: return "Not Implemented"; case 502: return "Bad Gateway";
    case 503: return "Service Unavailable"; case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported"; case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage"; case 508: return "Loop Detected"; case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

std::string http_status_text(long status) {
  auto reason = http_reason_phrase(status);
  // For example, 204 gives "204 No Content".
  return std::to_string(status) + " " + std::string(reason ? *reason : "<unknown status code>");
}

}  // namespace zandrel
