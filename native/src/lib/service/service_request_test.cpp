// The authorized service request and sign-in against a scripted loopback server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "service/auth.h"
#include "service/service_request.h"
#include "service/session_store.h"
#include "service/test_server.h"
#include "service/test_session.h"

namespace zandrel::service {
namespace {

using namespace zandrel::testing;

// One scripted reply to GET /api/x and what service_request must make of it.
struct Case {
  std::string name;
  Script script;
  bool ok;
  std::string expected;  // JSON text when ok, else the message
};

TEST(ServiceRequest, StatusAndBodyCases) {
  // Sends the given text verbatim as head and body, for replies that http_answer cannot shape: no
  // body, a bare redirect, or an early close.
  auto raw = [](std::string head_and_body) { return Script{Piece{std::move(head_and_body)}}; };
  // The cases cover the 2xx bounds (201 and 299 pass, 199 and 300 fail), error members of each
  // JSON type, trailing white space against trailing text, charsets by label and by byte-order
  // mark, and transport failures.
  std::vector<Case> cases = {
      {"user null", http_answer(200, "OK", R"({"user":null})"), true, R"({"user":null})"},
      {"201", http_answer(201, "Created", "[1]"), true, "[1]"},
      {"299", http_answer(299, "Whatever", "\"s\""), true, "\"s\""},
      {"null body value", http_answer(200, "OK", "null"), true, "null"},
      // An interim status is no answer: the client waits for the final one, and the server closes.
      {"199", http_answer(199, "X", "{}"), false, "error sending request for url (ORIGIN/api/x)"},
      {"300", http_answer(300, "Multiple Choices", "{}"), false, "Request failed"},
      {"empty 200", http_answer(200, "OK", ""), false, "The server returned an invalid response (200 OK)."},
      {"empty 204", raw("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"), false,
       "The server returned an invalid response (204 No Content)."},
      {"html 404", http_answer(404, "Not Found", "<html>nope</html>", "Content-Type: text/html\r\n"), false,
       "The server returned an invalid response (404 Not Found)."},
      {"599 not json", http_answer(599, "Odd", "oops"), false,
       "The server returned an invalid response (599 <unknown status code>)."},
      {"401 error text", http_answer(401, "Unauthorized", R"({"error":"Session expired"})"), false, "Session expired"},
      {"401 error number", http_answer(401, "Unauthorized", R"({"error":5})"), false, "Request failed"},
      {"401 array", http_answer(401, "Unauthorized", "[]"), false, "Request failed"},
      {"401 string", http_answer(401, "Unauthorized", "\"x\""), false, "Request failed"},
      {"401 empty error", http_answer(401, "Unauthorized", R"({"error":""})"), false, ""},
      {"trailing space", http_answer(200, "OK", "{\"a\":1} \n\t"), true, R"({"a":1})"},
      {"trailing text", http_answer(200, "OK", "{\"a\":1} x"), false,
       "The server returned an invalid response (200 OK)."},
      {"utf-8 bom", http_answer(200, "OK", "\xEF\xBB\xBF{\"a\":\"\xC3\xA9\"}"), true, "{\"a\":\"\xC3\xA9\"}"},
      {"utf-16le by charset", http_answer(200, "OK", std::string("[\0\"\0\xE9\0\"\0]\0", 10),
                                          "Content-Type: application/json; charset=UTF-16LE\r\n"),
       true, "[\"\xC3\xA9\"]"},
      {"utf-16be bom overrides label", http_answer(200, "OK", std::string("\xFE\xFF\0[\0]", 6),
                                                   "Content-Type: application/json; charset=latin1\r\n"),
       true, "[]"},
      {"latin1 label", http_answer(200, "OK", "[\"\xE9\"]", "Content-Type: application/json;charset=\"ISO-8859-1\"\r\n"),
       true, "[\"\xC3\xA9\"]"},
      {"unknown label is utf-8", http_answer(200, "OK", "[\"\xC3\xA9\"]", "Content-Type: application/json; charset=klingon\r\n"),
       true, "[\"\xC3\xA9\"]"},
      {"invalid utf-8 replaced", http_answer(200, "OK", "[\"a\xFF\"]"), true, "[\"a\xEF\xBF\xBD\"]"},
      {"redirect followed", raw("HTTP/1.1 302 Found\r\nLocation: /api/other\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
       true, R"({"redirected":true})"},
      {"closed before head", raw(""), false, "error sending request for url (ORIGIN/api/x)"},
      {"closed in body", raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\n{\"a\""), false,
       "request or response body error"},
      {"redirect loop", raw("HTTP/1.1 302 Found\r\nLocation: /api/x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
       false, "error following redirect for url (ORIGIN/api/x)"},
  };
  // A fresh server and session for each case, so no case sees requests or tokens from another.
  for (auto& c : cases) {
    // Every target but /api/other gets the case's script, so "redirect followed" lands on the JSON
    // below and "redirect loop" keeps pointing back to /api/x until the client gives up.
    TestServer server([&](const ReceivedRequest& r) {
      if (r.target == "/api/other") return http_answer(200, "OK", R"({"redirected":true})");
      return c.script;
    });
    // The session holds the default test token, which each error message is checked against below.
    TestSession session(server.origin());
    auto result = service_request(session.ep, "GET", "/api/x", std::nullopt);
    std::string expected = c.expected;
    if (auto at = expected.find("ORIGIN"); at != std::string::npos) expected.replace(at, 6, server.origin());
    // On a mismatch the message shows either the parsed value or the error, so a failing case can
    // be read without a rerun.
    ASSERT_EQ(result.has_value(), c.ok) << c.name << ": " << (result ? result->dump() : result.error());
    if (c.ok) {
      EXPECT_EQ(json_text(*result), expected) << c.name;
    } else {
      EXPECT_EQ(result.error(), expected) << c.name;
      // No error text may repeat the bearer token, whatever the server sent.
      EXPECT_EQ(result.error().find(kTestToken), std::string::npos) << c.name;
    }
  }
}

// Checks the exact request the client puts on the wire for a POST with a body and then for a GET
// without one.
TEST(ServiceRequest, HeadersAndBody) {
  TestServer server([](const ReceivedRequest&) { return http_answer(200, "OK", "{}"); });
  TestSession session(server.origin());
  // The members are written in a different order than the expected body below.
  Json body = {{"source", "s"}, {"eventType", "e"}, {"nested", {{"z", 1}, {"a", 2}}}};
  ASSERT_TRUE(service_request(session.ep, "POST", "/api/analytics/event", body));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/analytics/event");
  EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kTestToken);
  EXPECT_EQ(r.header("x-zandrel-client"), "desktop");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("accept"), "*/*");
  // The expected text has its members in key order at every level ("a" before "z" inside nested),
  // so the body's wire form does not depend on the order the members were given in.
  EXPECT_EQ(r.body, R"({"eventType":"e","nested":{"a":2,"z":1},"source":"s"})");
  // None of these headers may be added by the HTTP layer; only the ones built in service_request
  // and the Accept default checked above reach the server.
  for (const char* absent : {"user-agent", "accept-encoding", "cookie", "expect"})
    EXPECT_FALSE(r.has_header(absent)) << absent;

  // Without a body there is neither a Content-Type header nor any body text.
  ASSERT_TRUE(service_request(session.ep, "GET", "/api/models", std::nullopt));
  auto get = server.requests().at(1);
  EXPECT_EQ(get.method, "GET");
  EXPECT_FALSE(get.has_header("content-type"));
  EXPECT_EQ(get.body, "");
}

// A missing token and an empty one both stop the request before it is sent; a connection count of
// zero proves nothing was sent.
TEST(ServiceRequest, NoTokenMeansNoTraffic) {
  TestServer server([](const ReceivedRequest&) { return http_answer(200, "OK", "{}"); });
  TestSession session(server.origin(), std::nullopt);
  auto result = service_request(session.ep, "GET", "/api/auth/me", std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Unauthorized");
  TestSession empty(server.origin(), "");
  EXPECT_EQ(service_request(empty.ep, "GET", "/api/auth/me", std::nullopt).error(), "Unauthorized");
  EXPECT_EQ(server.connections(), 0);
}

// A token holding CR LF cannot be a header value; the request builder refuses it, and the server
// sees no connection.
TEST(ServiceRequest, TokenThatIsNoHeaderValueIsABuilderError) {
  TestServer server([](const ReceivedRequest&) { return http_answer(200, "OK", "{}"); });
  TestSession session(server.origin(), "bad\r\nX-Injected: 1");
  auto result = service_request(session.ep, "GET", "/api/auth/me", std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "builder error");
  EXPECT_EQ(server.connections(), 0);
}

// Takes a port from a server that is destroyed at the end of the block, so the request below is
// expected to find nothing listening there.
TEST(ServiceRequest, ConnectionRefused) {
  int port;
  { TestServer probe([](const ReceivedRequest&) { return Script{}; }); port = probe.port(); }
  TestSession session("http://127.0.0.1:" + std::to_string(port));
  auto result = service_request(session.ep, "GET", "/api/models", std::nullopt);
  ASSERT_FALSE(result);
  // A refused connection reports the full URL that was asked for.
  EXPECT_EQ(result.error(), "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/api/models)");
}

// The service's host cannot resolve, so a reply can only come through the proxy that HTTP_PROXY
// names.
TEST(ServiceRequest, ProxyFromTheEnvironment) {
  // The proxy receives the absolute URL of the request.
  TestServer proxy([](const ReceivedRequest& r) { return http_answer(200, "OK", Json{{"via", r.target}}.dump()); });
  TestSession session("http://service.invalid");
  ::setenv("HTTP_PROXY", proxy.origin().c_str(), 1);
  // The proxy's reply reflects the absolute URL it was asked for.
  auto result = service_request(session.ep, "GET", "/api/models", std::nullopt);
  ::setenv("REQUEST_METHOD", "GET", 1);
  // With REQUEST_METHOD set, the same request is made as a CGI program would make it.
  auto cgi = service_request(session.ep, "GET", "/api/models", std::nullopt);
  ::unsetenv("REQUEST_METHOD");
  ::unsetenv("HTTP_PROXY");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["via"], "http://service.invalid/api/models");
  // Both variables are unset before the checks, so a failing ASSERT does not leave them set for
  // later tests in the process.
  ASSERT_FALSE(cgi);  // HTTP_PROXY is disregarded under CGI: the name does not resolve
  EXPECT_TRUE(cgi.error().starts_with("error sending request for url (http://service.invalid/api/models)"));
}

// Each hop of a redirect takes the proxy of its own scheme: HTTP_PROXY serves http targets only,
// and NO_PROXY is honoured per hop. (Only a request without a credential may leave its origin.)
TEST(ServiceRequest, ProxyOfEachRedirectHop) {
  // An environment variable to set for one case.
  struct ProxyEnv {
    const char* name;
    std::string value;  // PROXY is replaced by the proxy's origin
  };
  struct HopCase {
    std::string name;
    std::vector<ProxyEnv> env;
    std::string location;  // where the service at 127.0.0.1 redirects to
    bool via_proxy;        // the proxy receives the second hop
    std::string expected;  // JSON text, or the message
  };
  std::vector<HopCase> cases = {
      {"http target through HTTP_PROXY", {{"HTTP_PROXY", "PROXY"}, {"NO_PROXY", "127.0.0.1"}},
       "http://target.invalid/api/y", true, R"({"via":"http://target.invalid/api/y"})"},
      {"http target through http_proxy", {{"http_proxy", "PROXY"}, {"NO_PROXY", "127.0.0.1"}},
       "http://target.invalid/api/y", true, R"({"via":"http://target.invalid/api/y"})"},
      {"HTTP_PROXY is not used under CGI", {{"HTTP_PROXY", "PROXY"}, {"NO_PROXY", "127.0.0.1"}, {"REQUEST_METHOD", "GET"}},
       "http://target.invalid/api/y", false, "error sending request for url (http://target.invalid/api/y)"},
      {"https target does not take HTTP_PROXY", {{"HTTP_PROXY", "PROXY"}, {"NO_PROXY", "127.0.0.1"}},
       "https://target.invalid/api/y", false, "error sending request for url (https://target.invalid/api/y)"},
      {"https target does not take http_proxy", {{"http_proxy", "PROXY"}, {"NO_PROXY", "127.0.0.1"}},
       "https://target.invalid/api/y", false, "error sending request for url (https://target.invalid/api/y)"},
      {"NO_PROXY names the target", {{"HTTP_PROXY", "PROXY"}, {"NO_PROXY", "127.0.0.1,target.invalid"}},
       "http://target.invalid/api/y", false, "error sending request for url (http://target.invalid/api/y)"},
  };
  // Fresh servers for each case keep the request counts checked at the end per case.
  for (auto& c : cases) {
    TestServer proxy([](const ReceivedRequest& r) {
      Json answer{{"via", r.target}};
      // The proxy reflects any Authorization header in its reply; the expected JSON has no token
      // member, so none reaches the other origin.
      if (r.has_header("authorization")) answer["token"] = r.header("authorization");
      return http_answer(200, "OK", answer.dump());
    });
    // The same 302 for every request, with no body.
    TestServer service([&](const ReceivedRequest&) {
      return Script{Piece{"HTTP/1.1 302 Found\r\nLocation: " + c.location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}};
    });
    // Each variable is set only after the proxy exists, because PROXY is replaced by its origin.
    for (const auto& e : c.env) ::setenv(e.name, e.value == "PROXY" ? proxy.origin().c_str() : e.value.c_str(), 1);
    // Stays an error if the exchange cannot even be started.
    std::expected<Json, std::string> result = std::unexpected("not started");
    HttpRequest request;
    request.url = service.origin() + "/api/x";
    // A bare HttpRequest carries no credential, so its redirect may leave the origin.
    if (auto exchange = HttpExchange::start(std::move(request))) {
      auto body = (*exchange)->read_body();
      result = body ? read_json(*body) : std::unexpected(body.error());
    }
    // Unset before any assertion, since a failing ASSERT returns at once and would leave the
    // variables for the next case.
    for (const auto& e : c.env) ::unsetenv(e.name);
    if (c.via_proxy) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(json_text(*result), c.expected) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name << ": " << result->dump();
      // Only the start is compared, since the transport may append more detail after the URL.
      EXPECT_TRUE(result.error().starts_with(c.expected)) << c.name << ": " << result.error();
    }
    // The proxy is asked exactly once when it serves the hop and never otherwise, so a hop that
    // failed did not go through it.
    EXPECT_EQ(proxy.requests().size(), c.via_proxy ? 1u : 0u) << c.name;
    // The service is asked once in every case; the second hop never comes back to it.
    EXPECT_EQ(service.requests().size(), 1u) << c.name;
  }
}

// Which redirects turn a POST into a GET, and which headers follow on the same origin.
TEST(ServiceRequest, RedirectMethodAndHeaders) {
  struct MethodCase {
    int status;
    std::string location;  // a path of the same service
    std::string method;    // of the second request
    bool body;             // the body and its Content-Type follow
    bool token;            // the Authorization header follows
  };
  // 301, 302 and 303 turn the POST into a GET and drop the body and its Content-Type; 307 and 308
  // keep all three. The token follows each time, as the location stays on the service's origin.
  std::vector<MethodCase> cases = {
      {301, "/api/y", "GET", false, true}, {302, "/api/y", "GET", false, true}, {303, "/api/y", "GET", false, true},
      {307, "/api/y", "POST", true, true}, {308, "/api/y", "POST", true, true},
  };
  for (const auto& c : cases) {
    const std::string& location = c.location;
    // /api/y answers {}, and every other target answers with the case's redirect.
    TestServer service([&](const ReceivedRequest& r) {
      if (r.target == "/api/y") return http_answer(200, "OK", "{}");
      // The redirect carries its own four-byte body, which the client must skip before it follows.
      return Script{Piece{"HTTP/1.1 " + std::to_string(c.status) + " X\r\nLocation: " + location +
                          "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody"}};
    });
    TestSession session(service.origin());
    auto result = service_request(session.ep, "POST", "/api/x", Json{{"a", 1}});
    ASSERT_TRUE(result) << c.status << ": " << result.error();
    // The second request is the hop; the first was the original POST to /api/x.
    const auto r = service.requests().at(1);
    EXPECT_EQ(r.method, c.method) << c.status;
    EXPECT_EQ(r.target, "/api/y") << c.status;
    EXPECT_EQ(r.body, c.body ? R"({"a":1})" : "") << c.status;
    EXPECT_EQ(r.has_header("content-type"), c.body) << c.status;
    // The client header goes along with each status.
    EXPECT_EQ(r.has_header("authorization"), c.token) << c.status << " " << c.location;
    EXPECT_EQ(r.header("x-zandrel-client"), "desktop") << c.status;
  }
}

// ---- sign-in and restore ----

std::string login_head(int status, std::string extra) {
  // The status line, the extra headers and Connection: close, but not the blank line, which
  // login_answer adds after Content-Length.
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extra + "Connection: close\r\n";
}
// Example: login_answer(401, "", "[]") sends "HTTP/1.1 401 X\r\nConnection:
// close\r\nContent-Length: 2\r\n\r\n[]".
Script login_answer(int status, std::string extra_headers, std::string body) {
  return {Piece{login_head(status, extra_headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}};
}

// Each case starts with a stored previous-token. The stored token must afterwards match what the
// case expects: the new one when the sign-in succeeds, the old one when it fails.
TEST(SignIn, Cases) {
  struct LoginCase {
    std::string name;
    Script script;
    bool ok;
    std::string expected;
    std::optional<std::string> stored;  // the token stored afterwards
  };
  // Stored before each sign-in, to show that a failure leaves it in place.
  const std::string old = "previous-token";
  // An answer's user member is returned, and any other answer gives null. The first
  // x-session-token header counts, and an empty value is stored as given. A missing or non-ASCII
  // token, a refusal, an invalid body, a byte-order mark or a UTF-16 charset each keep the old
  // token. Unlike service_request, sign-in accepts neither a byte-order mark nor a UTF-16 body.
  std::vector<LoginCase> cases = {
      {"ok", login_answer(200, "X-Session-Token: new-token\r\n", R"({"user":{"name":"A","email":"a@x","role":"r"},"other":1})"),
       true, R"({"email":"a@x","name":"A","role":"r"})", "new-token"},
      {"no user member", login_answer(200, "x-session-token: t2\r\n", R"({"ok":true})"), true, "null", "t2"},
      {"array body", login_answer(200, "x-session-token: t3\r\n", "[1]"), true, "null", "t3"},
      {"first header counts", login_answer(200, "x-session-token: first\r\nx-session-token: second\r\n", "{}"), true,
       "null", "first"},
      {"empty token value", login_answer(200, "x-session-token:\r\n", "{}"), true, "null", ""},
      {"no token header", login_answer(200, "", R"({"user":{}})"), false, "The server did not return a desktop session.", old},
      {"non-ascii token", login_answer(200, "x-session-token: caf\xC3\xA9\r\n", "{}"), false,
       "The server did not return a desktop session.", old},
      {"refused", login_answer(401, "x-session-token: t\r\n", R"({"error":"Wrong e-mail or password."})"), false,
       "Wrong e-mail or password.", old},
      {"refused no text", login_answer(403, "", R"({"error":1})"), false, "Login failed", old},
      {"refused html", login_answer(401, "", "<html></html>"), false, "The login server returned an invalid response.", old},
      {"bom", login_answer(200, "x-session-token: t\r\n", "\xEF\xBB\xBF{}"), false,
       "The login server returned an invalid response.", old},
      {"utf-16", login_answer(200, "x-session-token: t\r\nContent-Type: application/json; charset=utf-16le\r\n",
                              std::string("{\0}\0", 4)),
       false, "The login server returned an invalid response.", old},
      {"closed early", {Piece{""}}, false, "error sending request for url (ORIGIN/api/auth/login)", old},
  };
  for (auto& c : cases) {
    TestServer server([&](const ReceivedRequest&) { return c.script; });
    TestSession session(server.origin(), old);
    // remember is false only for "ok" and true otherwise, so both values reach the request body
    // checked below.
    auto result = sign_in(session.ep, "a@x", "pa ss", c.name != "ok");
    std::string expected = c.expected;
    if (auto at = expected.find("ORIGIN"); at != std::string::npos) expected.replace(at, 6, server.origin());
    ASSERT_EQ(result.has_value(), c.ok) << c.name << ": " << (result ? result->dump() : result.error());
    // One comparison covers both outcomes: the user's JSON text, or the message.
    EXPECT_EQ(result ? json_text(*result) : result.error(), expected) << c.name;
    EXPECT_EQ(load_session_token(session.ep).str(), *c.stored) << c.name;
    auto r = server.requests();
    ASSERT_EQ(r.size(), 1u) << c.name;
    EXPECT_EQ(r[0].target, "/api/auth/login");
    // The credentials are sent as a JSON body with the members in key order, and the password's
    // space is kept as sent.
    EXPECT_EQ(r[0].body, std::string(R"({"email":"a@x","password":"pa ss","remember":)") + (c.name != "ok" ? "true}" : "false}"));
    // Sign-in sends no bearer token, even though one is stored.
    EXPECT_FALSE(r[0].has_header("authorization")) << c.name;
    EXPECT_EQ(r[0].header("x-zandrel-client"), "desktop");
  }
}

// The server answers by the bearer it receives: "rejected" gets a 401 and "nulluser" gets a null
// user. Any other token, the default test token included, gets a user.
TEST(SignIn, RestoreCases) {
  TestServer server([](const ReceivedRequest& r) {
    if (r.header("authorization") == "Bearer rejected") return http_answer(401, "Unauthorized", R"({"error":"Session expired."})");
    if (r.header("authorization") == "Bearer nulluser") return http_answer(200, "OK", R"({"user":null})");
    return http_answer(200, "OK", R"({"user":{"role":"dev","email":"e"}})");
  });
  {
    TestSession s(server.origin());
    auto user = restore_session(s.ep);
    ASSERT_TRUE(user);
    EXPECT_EQ(json_text(*user), R"({"email":"e","role":"dev"})");
    EXPECT_EQ(server.requests().back().target, "/api/auth/me");
  }
  {
    TestSession s(server.origin(), "rejected");
    EXPECT_EQ(restore_session(s.ep).error(), "Session expired.");
    EXPECT_EQ(load_session_token(s.ep).str(), "rejected");  // the token stays after a refusal
  }
  {
    TestSession s(server.origin(), "nulluser");
    // A null user is a successful answer, not an error.
    EXPECT_EQ(json_text(*restore_session(s.ep)), "null");
  }
  {
    // Without a stored token, restore fails before any connection, so the server's connection
    // count stays the same.
    TestSession s(server.origin(), std::nullopt);
    int before = server.connections();
    EXPECT_EQ(restore_session(s.ep).error(), "Unauthorized");
    EXPECT_EQ(server.connections(), before);
  }
}

// ---- answers nested too deep ----

std::string deep_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// Example: deep_object(2) is {"user":{"user":1}}, and deep_array(2) is [[]].
std::string deep_object(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"user\":";
  return text + "1" + std::string(depth, '}');
}

// Each depth and shape must give the invalid-response message of its caller, whatever parser limit
// it meets.
TEST(DeepAnswers, AreRefusedAsInvalid) {
  const std::string invalid = "The server returned an invalid response (200 OK).";
  const std::string login_invalid = "The login server returned an invalid response.";
  // These depths range from 1000 up to a million nesting levels.
  for (std::size_t depth : {std::size_t{1000}, std::size_t{100000}, std::size_t{1000000}}) {
    for (const auto& body : {deep_array(depth), deep_object(depth)}) {
      // The token header is there so that sign-in fails on the body alone, and not for lack of a
      // session.
      TestServer server([&](const ReceivedRequest&) { return http_answer(200, "OK", body, "x-session-token: t\r\n"); });
      struct Source {
        const char* name;
        std::function<std::expected<Json, std::string>(const Endpoint&)> call;
        std::string expected;
      } sources[] = {
          {"models", [](const Endpoint& ep) { return service_request(ep, "GET", "/api/models", std::nullopt); }, invalid},
          {"restore", [](const Endpoint& ep) { return restore_session(ep); }, invalid},
          {"event", [](const Endpoint& ep) { return service_request(ep, "POST", "/api/analytics/event", Json::object()); },
           invalid},
          {"login", [](const Endpoint& ep) { return sign_in(ep, "a@x", "p", false); }, login_invalid},
      };
      // Each source gets its own session, so a sign-in cannot change the token another source
      // uses.
      for (const auto& source : sources) {
        TestSession session(server.origin());
        auto result = source.call(session.ep);
        ASSERT_FALSE(result) << source.name << " " << depth;
        EXPECT_EQ(result.error(), source.expected) << source.name << " " << depth;
      }
      // The same answers with an error status: still the invalid-response message.
      TestServer refused([&](const ReceivedRequest&) { return http_answer(401, "Unauthorized", body); });
      TestSession session(refused.origin());
      // service_request parses before it looks at the status, so a 401 still reports the invalid
      // response with its status text rather than "Request failed".
      EXPECT_EQ(service_request(session.ep, "GET", "/api/models", std::nullopt).error(),
                "The server returned an invalid response (401 Unauthorized).");
      // Sign-in under a refusal gives its own invalid-response message as well.
      EXPECT_EQ(sign_in(session.ep, "a@x", "p", false).error(), login_invalid);
    }
  }
}

// The user member is nested 100 levels deep, so the whole body is 101 levels, which must still be
// read by restore and by sign-in.
TEST(DeepAnswers, ShallowEnoughStillReads) {
  std::string body = "{\"user\":" + deep_array(100) + "}";
  TestServer server([&](const ReceivedRequest&) { return http_answer(200, "OK", body, "x-session-token: t\r\n"); });
  TestSession session(server.origin());
  auto user = restore_session(session.ep);
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(json_text(*user), deep_array(100));
  auto signed_in = sign_in(session.ep, "a@x", "p", false);
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(json_text(*signed_in), deep_array(100));
}

// Decoding removes one leading byte-order mark and the parser accepts no other. A second mark, a
// mark after white space, or a UTF-16 mark followed by another fails.
TEST(ByteOrderMarks, OnlyOneWhereTheAnswerIsDecoded) {
  struct BomCase {
    std::string name;
    std::string body;
    bool ok;
  } cases[] = {
      {"one utf-8 mark", "\xEF\xBB\xBF{}", true},
      {"two utf-8 marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
      {"utf-16le mark then utf-8 mark", std::string("\xFF\xFE\xFF\xFE{\0}\0", 8), false},
      {"mark after white space", " \xEF\xBB\xBF{}", false},
  };
  for (const auto& c : cases) {
    TestServer server([&](const ReceivedRequest&) { return http_answer(200, "OK", c.body); });
    TestSession session(server.origin());
    auto result = service_request(session.ep, "GET", "/api/models", std::nullopt);
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    // The message is checked only when a failure was both expected and seen; a wrong outcome is
    // already reported above.
    if (!c.ok && !result) {
      EXPECT_EQ(result.error(), "The server returned an invalid response (200 OK).") << c.name;
    }
  }
}

}  // namespace
}  // namespace zandrel::service
