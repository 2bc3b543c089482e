// The session token in the secret store (run inside a private keyring).
#include <gtest/gtest.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "service/session_store.h"
#include "service/test_session.h"

namespace zandrel::service {
namespace {

Endpoint test_endpoint() { return zandrel::testing::test_endpoint("http://127.0.0.1:9"); }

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


// ---- a locked keyring, in a private Secret Service of its own ----

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";
constexpr const char* kKeyringPassword = "zandrel-test-keyring";  // scripts/with-test-keyring.sh

// Calls a method of the Secret Service; the reply, or the error's message in `error`.
GVariant* secret_call(const char* path, const char* interface, const char* method, GVariant* args, std::string& error) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  GVariant* reply = bus ? g_dbus_connection_call_sync(bus, kSecrets, path, interface, method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err)
                        : nullptr;
  if (bus) g_object_unref(bus);
  if (err) {
    error = err->message;
    g_error_free(err);
  }
  return reply;
}

bool lock_login_collection(std::string& error) {
  GVariant* r = secret_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                            g_variant_new_parsed("([@o %o],)", kLogin), error);
  if (r) g_variant_unref(r);
  return r != nullptr;
}

// Unlocks without a prompt through the keyring daemon's own interface, with the test password.
bool unlock_login_collection(std::string& error) {
  GVariant* opened = secret_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                 g_variant_new("(sv)", "plain", g_variant_new_string("")), error);
  if (!opened) return false;
  const char* session = nullptr;
  GVariant* output = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariant* password = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kKeyringPassword, std::strlen(kKeyringPassword), 1);
  GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1), password,
                                   "text/plain");
  GVariant* r = secret_call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                            "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLogin, secret), error);
  g_variant_unref(output);
  g_variant_unref(opened);
  if (r) g_variant_unref(r);
  return r != nullptr;
}

// How many items the Secret Service holds under the two names, locked ones included.
int stored_items(const Endpoint& ep) {
  std::string error;
  GVariant* r = secret_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                            g_variant_new_parsed("({'service': %s, 'account': %s},)", kSessionService, ep.account.c_str()),
                            error);
  if (!r) return -1;
  GVariant* unlocked = g_variant_get_child_value(r, 0);
  GVariant* locked = g_variant_get_child_value(r, 1);
  int n = int(g_variant_n_children(unlocked) + g_variant_n_children(locked));
  g_variant_unref(unlocked);
  g_variant_unref(locked);
  g_variant_unref(r);
  return n;
}

// The body of the test below, run inside a private keyring of its own, so that locking the
// collection cannot disturb the other tests that share the keyring of the test run.
void sign_out_with_a_locked_collection() {
  Endpoint ep = test_endpoint();
  ASSERT_TRUE(store_session_token(*session_entry(ep), "kept-token"));
  std::string error;
  ASSERT_TRUE(lock_login_collection(error)) << error;
  auto removed = delete_session_token(ep);
  ASSERT_FALSE(removed) << "a sign-out that deleted nothing answered success";
  EXPECT_TRUE(removed.error().starts_with("Couldn't access platform secure storage: ")) << removed.error();
  EXPECT_EQ(removed.error().find("kept-token"), std::string::npos);
  EXPECT_EQ(stored_items(ep), 1);  // the credential stays in place
  // The store's own kinds for the other operations on a locked collection.
  EXPECT_EQ(load_session_token(ep).str(), "");
  ASSERT_TRUE(unlock_login_collection(error)) << error;
  EXPECT_EQ(load_session_token(ep).str(), "kept-token");
  EXPECT_TRUE(delete_session_token(ep));
  EXPECT_EQ(stored_items(ep), 0);
  EXPECT_TRUE(delete_session_token(ep));  // nothing left: success again
}

TEST(SessionStore, SignOutWithALockedCollectionFailsAndKeepsTheSession) {
  if (std::getenv("ZANDREL_LOCKED_KEYRING_CHILD")) return sign_out_with_a_locked_collection();
  auto script = std::filesystem::path(__FILE__).parent_path() / "../../../../scripts/with-test-keyring.sh";
  std::string command = "env -u ZANDREL_TEST_HOME ZANDREL_LOCKED_KEYRING_CHILD=1 '" + script.lexically_normal().string() +
                        "' /proc/" + std::to_string(::getpid()) + "/exe --gtest_brief=1" +
                        " --gtest_filter=SessionStore.SignOutWithALockedCollectionFailsAndKeepsTheSession 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace zandrel::service
