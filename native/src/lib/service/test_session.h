#pragma once
// A session for the service tests: an endpoint at a test server's origin with a secret-store
// entry of its own (named after the running test), holding a token, removed at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "service/session_store.h"

namespace zandrel::testing {

struct TestSession {
  service::Endpoint ep;
  explicit TestSession(std::string origin, std::optional<std::string> token) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ep.origin = std::move(origin);
    ep.account = std::string("test-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(::getpid());
    service::delete_session_token(ep);
    if (token) {
      EXPECT_TRUE(service::store_session_token(*service::session_entry(ep), *token));
    }
  }
  ~TestSession() { service::delete_session_token(ep); }
};

}  // namespace zandrel::testing
