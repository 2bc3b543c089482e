/*
 * Table-driven check of parse_options. Each case builds an argv with a program name in front and
 * parses it under a given set of allowed switches. A case then expects either the exact refusal
 * message or the two resulting flags.
 */
#include "app/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zandrel {
namespace {

// One row: the arguments after the program name, what the build allows, and either the expected
// flags or the expected message.
struct OptionsCase {
  std::vector<std::string> args;
  AllowedOptions allowed;
  bool automation;
  bool dev_server;
  std::string error;  // empty when the options are accepted
};

TEST(StartOptions, SwitchesOnlyWhereTheBuildAllowsThem) {
  const AllowedOptions none{false, false}, all{true, true};
  const std::string no_automation =
      "--automation is not available in this build: only the test build (scripts/build.sh) allows WebDriver automation";
  const std::string no_dev_server =
      "--dev-server is not available in this build: it needs a build configured with ZANDREL_DEV_SERVER";
  const std::vector<OptionsCase> cases{
      {{}, none, false, false, ""},
      {{}, all, false, false, ""},
      {{"--automation"}, all, true, false, ""},
      {{"--dev-server"}, all, false, true, ""},
      {{"--automation", "--dev-server"}, all, true, true, ""},
      // A build without the switch refuses it wherever it stands, instead of starting without it.
      {{"--automation"}, none, false, false, no_automation},
      {{"--other", "--automation"}, none, false, false, no_automation},
      {{"--automation"}, {false, true}, false, false, no_automation},
      {{"--dev-server"}, none, false, false, no_dev_server},
      {{"--dev-server"}, {true, false}, false, false, no_dev_server},
      // Only the exact switch counts.
      {{"--automation=1", "-automation", "automation"}, none, false, false, ""},
  };
  for (const auto& c : cases) {
    // argv points into these strings, so storage must stay alive and unchanged until parse_options
    // returns; data() gives the writable char* that argv needs.
    std::vector<std::string> storage{"ZANDREL"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    auto parsed = parse_options(static_cast<int>(argv.size()), argv.data(), c.allowed);
    // Labels each failure with the case's arguments, since otherwise nothing shows which row of
    // the loop failed.
    SCOPED_TRACE(testing::PrintToString(c.args));
    // For a refused case there are no options to inspect, so the flag checks are skipped.
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->automation, c.automation);
    EXPECT_EQ(parsed->dev_server, c.dev_server);
  }
}

}  // namespace
}  // namespace zandrel
