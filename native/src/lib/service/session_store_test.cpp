// The session token in the secret store (run inside a private keyring).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "service/session_store.h"

namespace zandrel::service {
namespace {

Endpoint test_endpoint() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  Endpoint ep;
  ep.origin = "http://127.0.0.1:9";
  ep.account = std::string("test-") + info->name() + "-" + std::to_string(::getpid());
  return ep;
}

TEST(SessionStore, StoreReadReplaceDeleteTwice) {
  Endpoint ep = test_endpoint();
  EXPECT_EQ(load_session_token(ep).str(), "");
  auto entry = session_entry(ep);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(store_session_token(*entry, "first token"));
  EXPECT_EQ(load_session_token(ep).str(), "first token");
  ASSERT_TRUE(store_session_token(*entry, "second\ttoken"));
  EXPECT_EQ(load_session_token(ep).str(), "second\ttoken");
  EXPECT_TRUE(delete_session_token(ep));
  EXPECT_EQ(load_session_token(ep).str(), "");
  EXPECT_TRUE(delete_session_token(ep));  // nothing stored: still success
}

TEST(SessionStore, SizeLimitCountsUtf16Units) {
  Endpoint ep = test_endpoint();
  auto entry = session_entry(ep);
  ASSERT_TRUE(entry);
  std::string at_limit(1280, 'a');
  ASSERT_TRUE(store_session_token(*entry, at_limit));
  EXPECT_EQ(load_session_token(ep).str(), at_limit);
  auto refused = store_session_token(*entry, std::string(1281, 'b'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(load_session_token(ep).str(), at_limit);  // the previous token stays
  // A character outside the BMP counts as two code units.
  std::string astral;
  for (int i = 0; i < 641; ++i) astral += "\xF0\x9F\x98\x80";
  EXPECT_FALSE(store_session_token(*entry, astral));
  std::string three_bytes;
  for (int i = 0; i < 1280; ++i) three_bytes += "\xE2\x82\xAC";  // 1,280 units, 3,840 bytes of UTF-8
  EXPECT_TRUE(store_session_token(*entry, three_bytes));
  delete_session_token(ep);
}

TEST(SessionStore, EmptyTokenReadsAsNoSession) {
  Endpoint ep = test_endpoint();
  auto entry = session_entry(ep);
  ASSERT_TRUE(store_session_token(*entry, ""));
  EXPECT_EQ(load_session_token(ep).str(), "");
  EXPECT_TRUE(delete_session_token(ep));
}

TEST(SessionStore, StoredValueThatIsNotTextReadsEmpty) {
  Endpoint ep = test_endpoint();
  auto entry = session_entry(ep);
  ASSERT_TRUE(entry->store(std::string("ab\xFF\xFE", 4)));
  EXPECT_EQ(load_session_token(ep).str(), "");
  EXPECT_TRUE(delete_session_token(ep));
  EXPECT_FALSE(entry->read());
}

TEST(SessionStore, AnItemWrittenByAnotherProgramIsTheSession) {
  Endpoint ep = test_endpoint();
  std::string attrs = std::string("service com.orvane.zandrel account ") + ep.account;
  if (std::system("command -v secret-tool >/dev/null") != 0) GTEST_SKIP() << "secret-tool is not installed";
  ASSERT_EQ(std::system(("printf foreign | secret-tool store --label=other " + attrs).c_str()), 0);
  EXPECT_EQ(load_session_token(ep).str(), "foreign");
  ASSERT_TRUE(store_session_token(*session_entry(ep), "mine"));
  EXPECT_EQ(load_session_token(ep).str(), "mine");
  // The write replaced the other program's item: one item is left.
  EXPECT_EQ(std::system(("test \"$(secret-tool search --all " + attrs + " 2>&1 | grep -c '^secret = ')\" = 1").c_str()), 0);
  EXPECT_TRUE(delete_session_token(ep));
  EXPECT_NE(std::system(("secret-tool lookup " + attrs + " >/dev/null").c_str()), 0);
}

TEST(SessionStore, NoSecretServiceGivesAccessMessage) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zandrel-test-bus", 1);
  SecretEntry entry("com.orvane.zandrel.test", "nobody");
  auto read = entry.read();
  auto removed = entry.remove();
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
  // libsecret keeps one bus connection per process: when another test opened it first this
  // case cannot be shown in this process.
  if (read) GTEST_SKIP() << "bus connection already open";
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message.starts_with("Couldn't access platform secure storage: ")) << read.error().message;
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, SecretErrorKind::NoAccess);
}

}  // namespace
}  // namespace zandrel::service
