// Redirects of the requests that carry a credential (the sign-in's password, the session token):
// followed on the service's origin, refused everywhere else before anything is sent there, and
// nothing that such a hop answered is kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include "service/agent_turn.h"
#include "service/auth.h"
#include "service/service_request.h"
#include "service/session_store.h"
#include "service/test_server.h"
#include "service/test_session.h"

namespace zandrel::service {
namespace {

using namespace zandrel::testing;

constexpr const char* kStoredToken = "tok-stored";
constexpr const char* kPassword = "Secr3t-pw";

// What a server answers at "/moved": a signed-in user and a token naming the server, or a turn
// stream whose result names it.
TestServer::Handler moved_answer(std::string name) {
  return [name](const ReceivedRequest& r) {
    if (r.header("accept") == "text/event-stream")
      return stream_answer(200, {"event: done\ndata: {\"from\":\"" + name + "\"}\n\n"});
    return http_answer(200, "OK", "{\"user\":{\"from\":\"" + name + "\"}}",
                       "Content-Type: application/json\r\nx-session-token: tok-from-" + name + "\r\n");
  };
}

struct Operation {
  std::string name;
  std::string path;
  // Runs it against the endpoint; the result as text ("ok <json>" or "err <message>").
  std::function<std::string(const Endpoint&)> run;
  bool bearer;  // carries the session token (else the password in its body)
};

std::vector<Operation> operations() {
  return {
      {"sign-in", "/api/auth/login",
       [](const Endpoint& ep) { return text_of(sign_in(ep, "u@example.test", kPassword, true)); }, false},
      {"restore", "/api/auth/me", [](const Endpoint& ep) { return text_of(restore_session(ep)); }, true},
      {"models", "/api/models",
       [](const Endpoint& ep) { return text_of(service_request(ep, "GET", "/api/models", std::nullopt)); }, true},
      {"agent turn", "/api/zandrel/turn",
       [](const Endpoint& ep) {
         CancellationState cancel;
         EventSink sink = [](const Json&) -> std::optional<std::string> { return std::nullopt; };
         return text_of(run_agent_turn(ep, Json::array({{{"role", "user"}, {"content", "hi"}}}), std::nullopt, sink, cancel));
       },
       true},
  };
}

TEST(CredentialRedirects, StayOnTheServiceOrigin) {
  TestServer other_port(moved_answer("other-port"));
  struct Target {
    std::string name;
    std::string location;  // SERVICE_PORT is replaced by the service's port
    bool followed;
  };
  const std::vector<Target> targets = {
      {"same origin", "/moved", true},
      {"same origin, absolute", "http://127.0.0.1:SERVICE_PORT/moved", true},
      {"same origin with user and password", "http://user:pw@127.0.0.1:SERVICE_PORT/moved", true},
      {"other port", other_port.origin() + "/moved", false},
      {"other host", "http://127.0.0.2:SERVICE_PORT/moved", false},
      {"other host with user and password", "http://user:pw@127.0.0.2:SERVICE_PORT/moved", false},
      {"other scheme", "https://127.0.0.1:SERVICE_PORT/moved", false},
      {"scheme-relative other host", "//127.0.0.2:SERVICE_PORT/moved", false},
  };
  for (int status : {301, 302, 303, 307, 308}) {
    for (const auto& target : targets) {
      std::string location;
      auto redirect_then_moved = moved_answer("service");
      TestServer service([&](const ReceivedRequest& r) {
        if (r.target == "/moved") return redirect_then_moved(r);
        return Script{Piece{"HTTP/1.1 " + std::to_string(status) + " X\r\nLocation: " + location +
                            "\r\nx-session-token: tok-from-redirect\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}};
      });
      const std::string port = std::to_string(service.port());
      location = target.location;
      if (auto at = location.find("SERVICE_PORT"); at != std::string::npos) location.replace(at, 12, port);
      TestServer other_host(moved_answer("other-host"), "127.0.0.2", service.port());

      for (const auto& op : operations()) {
        const std::string label = std::to_string(status) + " " + target.name + " " + op.name;
        TestSession session(service.origin(), kStoredToken);
        const std::size_t before = service.requests().size();
        const std::size_t other_before = other_port.requests().size() + other_host.requests().size();
        const std::string result = op.run(session.ep);
        auto seen = service.requests();
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
        if (target.followed) {
          EXPECT_EQ(result, op.name == "models" ? R"(ok {"user":{"from":"service"}})" : R"(ok {"from":"service"})") << label;
          ASSERT_EQ(seen.size(), 2u) << label;
          const auto& hop = seen[1];
          EXPECT_EQ(hop.target, "/moved") << label;
          const bool kept = status == 307 || status == 308;
          EXPECT_EQ(hop.method, kept ? seen[0].method : "GET") << label;
          EXPECT_EQ(hop.body, kept ? seen[0].body : "") << label;
          // The token goes along on the service's origin; a user and password in the address never
          // become a Basic header.
          EXPECT_EQ(hop.header("authorization"), op.bearer ? std::string("Bearer ") + kStoredToken : "") << label;
          EXPECT_EQ(load_session_token(session.ep).str(), op.bearer ? kStoredToken : "tok-from-service") << label;
        } else {
          EXPECT_EQ(result, "err error following redirect for url (" + service.origin() + op.path + ")") << label;
          ASSERT_EQ(seen.size(), 1u) << label << ": the service was asked again (" << seen.back().method << ")";
          EXPECT_EQ(other_port.requests().size() + other_host.requests().size(), other_before) << label;
          // Nothing of the refused hop is kept: the stored token stays.
          EXPECT_EQ(load_session_token(session.ep).str(), kStoredToken) << label;
        }
        if (!op.bearer) {
          EXPECT_NE(seen[0].body.find(kPassword), std::string::npos) << label;
        }
      }
    }
  }
}

// A request without a credential may still be sent on to another origin (each hop with the proxy
// of its own scheme); the user and password of the address are dropped there too.
TEST(CredentialRedirects, ARequestWithoutOneMayLeaveTheOrigin) {
  TestServer other(moved_answer("other"));
  TestServer service([&](const ReceivedRequest&) {
    return Script{Piece{"HTTP/1.1 307 X\r\nLocation: http://user:pw@127.0.0.1:" + std::to_string(other.port()) +
                        "/moved\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}};
  });
  HttpRequest request;
  request.url = service.origin() + "/api/x";
  auto exchange = HttpExchange::start(std::move(request));
  ASSERT_TRUE(exchange);
  auto head = (*exchange)->await_head();
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("authorization"));
}

}  // namespace
}  // namespace zandrel::service
