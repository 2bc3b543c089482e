#pragma once
// A scripted HTTP/1.1 server on loopback for the service tests: each request is answered by a
// handler that returns the raw bytes to send, in pieces with pauses between them, so tests control
// exactly how the answer is cut into chunks. Records every request it received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zandrel::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::string head;  // request line and headers, raw
  std::string body;
  std::string header(std::string_view name) const {
    std::string lower_head = head;
    for (auto& c : lower_head) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + std::string(name) + ":";
    for (auto& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower_head.find(key);
    if (at == std::string::npos) return "";
    auto start = at + key.size();
    auto end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
  bool has_header(std::string_view name) const {
    std::string lower_head = head;
    for (auto& c : lower_head) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + std::string(name) + ":";
    for (auto& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower_head.find(key) != std::string::npos;
  }
};

// One piece of an answer: bytes to write, then a pause. `hold` keeps the connection open until the
// server stops (a service that never answers).
struct Piece {
  std::string bytes;
  int pause_ms = 0;
  bool hold = false;
  long repeat = 1;  // the bytes are written this many times
};
using Script = std::vector<Piece>;

// A complete answer with Content-Length.
inline Script http_answer(int status, std::string_view reason, std::string body,
                          std::string extra_headers = "Content-Type: application/json\r\n") {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" + extra_headers +
                     "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return {Piece{head + body}};
}

// A streamed answer: the head, then each piece as written (no length: ends when the connection closes).
inline Script stream_answer(int status, std::vector<std::string> pieces, int pause_ms = 0) {
  Script script{Piece{"HTTP/1.1 " + std::to_string(status) +
                      " OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n", pause_ms}};
  for (auto& p : pieces) script.push_back(Piece{std::move(p), pause_ms});
  return script;
}

class TestServer {
 public:
  using Handler = std::function<Script(const ReceivedRequest&)>;

  // Listens on `address` (a loopback address such as 127.0.0.2 serves as another host) and `port`
  // (0: one the system chooses).
  explicit TestServer(Handler handler, std::string address = "127.0.0.1", int port = 0)
      : handler_(std::move(handler)), address_(std::move(address)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      std::fprintf(stderr, "test server: cannot listen on %s:%d\n", address_.c_str(), port);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TestServer() {
    stop_ = true;
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }

  std::string origin() const { return "http://" + address_ + ":" + std::to_string(port_); }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  std::vector<ReceivedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      workers_.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    std::string data;
    char buf[65536];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return (void)::close(client);
      data.append(buf, std::size_t(n));
      if (data.front() == '\x16') {  // a TLS handshake: recorded as such and refused
        std::lock_guard lock(mutex_);
        requests_.push_back(ReceivedRequest{"TLS", "", "", ""});
        return (void)::close(client);
      }
    }
    ReceivedRequest request;
    request.head = data.substr(0, head_end);
    auto sp1 = request.head.find(' ');
    auto sp2 = request.head.find(' ', sp1 + 1);
    request.method = request.head.substr(0, sp1);
    request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t length = 0;
    if (request.has_header("content-length")) length = std::stoul(request.header("content-length"));
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.body.append(buf, std::size_t(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    Script script = handler_(request);
    for (const Piece& piece : script) {
      for (long r = 0; r < piece.repeat; ++r) {
        std::size_t sent = 0;
        while (sent < piece.bytes.size()) {
          ssize_t n = ::send(client, piece.bytes.data() + sent, piece.bytes.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) return (void)::close(client);
          sent += std::size_t(n);
        }
      }
      if (piece.pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(piece.pause_ms));
      if (piece.hold)
        while (!stop_) {
          pollfd p{client, POLLIN, 0};
          if (::poll(&p, 1, 20) > 0) {
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;  // the client went away
          }
        }
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }

  Handler handler_;
  std::string address_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace zandrel::testing
