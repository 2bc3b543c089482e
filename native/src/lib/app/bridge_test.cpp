/*
 * Drives Bridge::on_message with hand-built posted messages against a fake window and checks the
 * one answer each gets. The table test expects that only a string starting with the run's key and
 * then a one-element JSON array, from a window whose page is under the app's prefix, reaches the
 * commands. Unkeyed non-strings and keyed messages from other pages get the ACL refusal, and
 * malformed strings get the invalid-request text. A second test pins the depth limit, counting the
 * envelope's own levels.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/test_support.h"
#include "config/asset_table.h"
#include "config/window_icon.h"

namespace zandrel {
namespace {

using testing::RecordingResponder;
using testing::TestApp;

// A fixed 32-character key; the cases below change its first character, cut it to 31 characters,
// or put it after a space.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

class FakeWindow : public ShellWindow {
 public:
  std::string title() const override { return title_; }
  void set_title(const std::string& title) override { title_ = title; }
  std::pair<int, int> inner_size() const override { return {800, 600}; }
  bool is_maximized() const override { return false; }
  std::string page_url() const override { return url; }
  std::shared_ptr<AppHandle> app() const override { return app_; }

  std::string url = "zandrel://localhost/index.html";

 private:
  std::string title_ = "first";
  std::shared_ptr<TestApp> app_ = std::make_shared<TestApp>();
};

// One case: a label for failure output, whether the posted value is a string, its text, the
// window's page, and the expected success flag and answer text.
struct Posted {
  std::string name;
  bool is_string;
  std::string text;
  std::string url;
  bool ok;
  std::string answer;
};

TEST(Bridge, OnlyTheKeyedTopLevelDocumentOfTheAppReachesTheCommands) {
  StateRegistry states;
  ASSERT_TRUE(register_managed_states(states));
  CompiledConfig config = build_app_config(embedded_asset_table(), kWindowIconRgba);
  Bridge bridge(config, states, "zandrel://localhost/", kKey);
  const std::string app_page = "zandrel://localhost/index.html";
  // The start of the envelope, the key and then the opening bracket; each keyed case closes it
  // with "]" after the message.
  const std::string keyed = std::string(kKey) + "[";
  const std::string task_changes = R"({"cmd":"task_changes","args":{}})";
  const std::string invalid = "invalid invoke request";
  const std::vector<Posted> cases{
      {"the page's command", true, keyed + task_changes + "]", app_page, true, "[]"},
      {"the page's built-in command", true, keyed + R"({"cmd":"shell:window.title"}])", app_page, true, "\"first\""},
      {"the page's unknown command", true, keyed + R"({"cmd":"task_change"}])", app_page, false,
       "Command task_change not found"},
      // Without the key (a frame's handler), as another origin: no command, no built-in.
      {"a frame's message", false, task_changes, app_page, false, "Command task_changes not allowed by ACL"},
      {"a frame's built-in", false, R"({"cmd":"shell:window.title"})", app_page, false,
       "Command shell:window.title not allowed by ACL"},
      {"a frame's string", true, task_changes, app_page, false, invalid},
      {"another key", true, "1123456789abcdef0123456789abcdef[" + task_changes + "]", app_page, false, invalid},
      {"a shorter key", true, std::string(kKey).substr(0, 31) + "[" + task_changes + "]", app_page, false, invalid},
      {"the key later in the text", true, " " + keyed + task_changes + "]", app_page, false, invalid},
      // The key on a page of another origin in the top-level document: as another origin.
      {"keyed, another origin", true, keyed + task_changes + "]", "https://example.com/", false,
       "Command task_changes not allowed by ACL"},
      {"keyed, a look-alike origin", true, keyed + task_changes + "]", "zandrel://localhost.example/", false,
       "Command task_changes not allowed by ACL"},
      // The envelope holds exactly one message.
      {"keyed, no array", true, std::string(kKey) + task_changes, app_page, false, invalid},
      {"keyed, two messages", true, keyed + task_changes + "," + task_changes + "]", app_page, false, invalid},
      {"keyed, no message", true, keyed + "null]", app_page, false, invalid},
      {"a value JSON cannot write", false, "", app_page, false, invalid},
  };
  // Each case gets a fresh window and responder, so an answer can only come from that case's
  // message, and a count of 1 shows it was answered exactly once.
  for (const auto& c : cases) {
    FakeWindow window;
    window.url = c.url;
    auto responder = std::make_shared<RecordingResponder>();
    // has_text is false only for a non-string with empty text, which is the 'a value JSON cannot
    // write' case.
    PostedMessage message{c.is_string, !c.text.empty() || c.is_string, c.text};
    bridge.on_message(window, message, responder);
    auto answer = responder->wait();
    EXPECT_EQ(answer.ok, c.ok) << c.name << ": " << answer.text;
    EXPECT_EQ(answer.text, c.answer) << c.name;
    EXPECT_EQ(answer.count, 1) << c.name;
  }
}

// For depth 126, the envelope array, the message object, the args object and 126 arrays make 129
// levels, which is accepted. Depth 127 makes 130 and is refused, as is 5000, and both refusals
// carry the 129-level message.
TEST(Bridge, DepthCountsTheEnvelopeLikeTheFramesMessages) {
  StateRegistry states;
  ASSERT_TRUE(register_managed_states(states));
  CompiledConfig config = build_app_config(embedded_asset_table(), kWindowIconRgba);
  Bridge bridge(config, states, "zandrel://localhost/", kKey);
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // {"cmd":..,"args":{"a":X}}: the arguments may hold 126 levels more, as every other value.
  auto message = [&](int depth) { return R"({"cmd":"task_changes","args":{"a":)" + nested(depth) + "}}"; };
  for (auto [depth, ok] : {std::pair{126, true}, std::pair{127, false}, std::pair{5000, false}}) {
    FakeWindow window;
    auto responder = std::make_shared<RecordingResponder>();
    std::string text = std::string(kKey) + "[" + message(depth) + "]";
    bridge.on_message(window, PostedMessage{true, true, text}, responder);
    auto answer = responder->wait();
    EXPECT_EQ(answer.ok, ok) << depth << ": " << answer.text;
    if (!ok) {
      EXPECT_NE(answer.text.find("nested deeper than 129 levels"), std::string::npos) << answer.text;
    }
  }
}

}  // namespace
}  // namespace zandrel
