#pragma once
// A session for the service tests: an endpoint at a test server's origin with a secret-store
// entry of its own (named after the running test), holding a token, removed at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <expected>
#include <optional>
#include <string>

#include "commands/json.h"
#include "service/session_store.h"

namespace zandrel::testing {

// The token that a session holds unless the test names another.
inline constexpr const char* kTestToken = "tok-5ecret-Value";

// An endpoint at `origin` whose secret-store entry is the running test's own.
inline service::Endpoint test_endpoint(std::string origin) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  service::Endpoint ep;
  ep.origin = std::move(origin);
  ep.account = std::string("test-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(::getpid());
  return ep;
}

struct TestSession {
  service::Endpoint ep;
  explicit TestSession(std::string origin, std::optional<std::string> token = kTestToken)
      : ep(test_endpoint(std::move(origin))) {
    service::delete_session_token(ep);
    if (token) {
      EXPECT_TRUE(service::store_session_token(*service::session_entry(ep), *token));
    }
  }
  ~TestSession() { service::delete_session_token(ep); }
};

// A call's outcome as one text: "ok " and the JSON, or "err " and the message.
inline std::string text_of(const std::expected<Json, std::string>& result) {
  return result ? "ok " + json_text(*result) : "err " + result.error();
}

}  // namespace zandrel::testing
