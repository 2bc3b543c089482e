/*
 * Tests the command table together with argument binding, dispatch, Reply and the state registry,
 * through the program's real commands. Most tests call a command by name with JSON arguments
 * against a registry of the managed states, then read the single answer a RecordingResponder
 * recorded. They pin exact error texts for an unknown command, the first failing argument key,
 * malformed channel values, byte payloads and poisoned locks.
 */
#include "commands/binding.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/command_table.h"
#include "app/test_support.h"
#include "service/cancellation_state.h"
#include "tasks/task_state.h"
#include "workspace/project_state.h"

namespace zandrel {
namespace {

using testing::call;
using testing::RecordingResponder;
using testing::TestApp;

// Each test gets its own registry, so state such as a poisoned lock does not carry over; `app` is
// passed as the request's app.
struct Fixture : ::testing::Test {
  StateRegistry states;
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>();
  void SetUp() override { ASSERT_TRUE(register_managed_states(states)); }
};

// Getting back each row's own address shows the names are distinct: with a duplicate, the lookup
// would return the earlier row for the later one.
TEST(CommandTable, HasTheTwentySevenCommandsOnce) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 27u);
  for (const auto& spec : table) {
    EXPECT_EQ(find_command(spec.name), &spec) << spec.name;
    EXPECT_GE(spec.name.size(), 10u);
    EXPECT_LE(spec.name.size(), 20u);
  }
}

// Near misses of real names: prefixes, a 27-byte name that passes the length guard, changed case,
// spaces, a hyphen, a newline, and a trailing NUL kept by building the string with an explicit
// length of 13.
TEST(CommandTable, UnknownNamesAreNotFound) {
  for (std::string name : std::vector<std::string>{"", "project", "project_reads", "a_name_of_seventeen", "project_read_files_and_more",
                           "Project_read", "project_reaD", "project_read ", " project_read", "project-read",
                           "task_changes\n", std::string("task_changes\0", 13)}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

// With no matching row, dispatch_command returns false and leaves the reply unanswered, so the
// caller refuses with the name exactly as sent, case and trailing space included.
TEST_F(Fixture, NotFoundKeepsTheNameAsSent) {
  for (std::string name : {"x", "Task_changes", "task_changes ", "task-changes"}) {
    auto responder = std::make_shared<RecordingResponder>();
    InvokeRequest request;
    request.cmd = name;
    request.app = app;
    request.reply = Reply(responder, name);
    EXPECT_FALSE(dispatch_command(request, states));
    EXPECT_EQ(responder->peek().count, 0);  // left for the shell to refuse
    EXPECT_EQ(command_not_found_text(name), "Command " + name + " not found");
    // Answered here before the Reply is destroyed, since a Reply dropped unanswered sends a
    // refusal of its own (see ReplyTest).
    request.reply.reject(command_not_found_text(name));
  }
}

struct BindCase {
  const char* command;
  Json args;
  const char* expected;  // the answer's message
};

// Binding follows the spec's order and stops at the first key that fails: project_write with no
// arguments names path, and with only path it names content. An array or a string as the arguments
// holds no keys, and keys match by exact case. agent_turn reports the missing messages before the
// bad model because messages is bound first.
TEST_F(Fixture, BindingErrorsNameTheFirstFailingKey) {
  const BindCase cases[] = {
      {"project_read", Json::object(),
       "invalid args `path` for command `project_read`: command project_read missing required key path"},
      {"project_read", Json::array({"a"}),
       "invalid args `path` for command `project_read`: command project_read missing required key path"},
      {"project_read", "path",
       "invalid args `path` for command `project_read`: command project_read missing required key path"},
      {"project_read", {{"path", nullptr}},
       "invalid args `path` for command `project_read`: invalid type: null, expected a string"},
      {"project_read", {{"path", 7}},
       "invalid args `path` for command `project_read`: invalid type: integer `7`, expected a string"},
      {"project_read", {{"Path", "a"}},
       "invalid args `path` for command `project_read`: command project_read missing required key path"},
      {"project_write", Json::object(),
       "invalid args `path` for command `project_write`: command project_write missing required key path"},
      {"project_write", {{"path", "a"}},
       "invalid args `content` for command `project_write`: command project_write missing required key content"},
      {"project_write", {{"path", "a"}, {"content", "b"}, {"expectedHash", 5}},
       "invalid args `expectedHash` for command `project_write`: invalid type: integer `5`, expected a string"},
      {"project_read_files", {{"paths", "a"}},
       "invalid args `paths` for command `project_read_files`: invalid type: string \"a\", expected a sequence"},
      {"project_read_files", {{"paths", Json::array({"a", 1})}},
       "invalid args `paths` for command `project_read_files`: invalid type: integer `1`, expected a string"},
      {"project_read_files", {{"paths", nullptr}},
       "invalid args `paths` for command `project_read_files`: invalid type: null, expected a sequence"},
      {"auth_login", {{"email", "a"}, {"password", "b"}, {"remember", "true"}},
       "invalid args `remember` for command `auth_login`: invalid type: string \"true\", expected a boolean"},
      {"auth_login", {{"email", "a"}, {"remember", true}},
       "invalid args `password` for command `auth_login`: command auth_login missing required key password"},
      {"zandrel_event", {{"eventType", 1.5}},
       "invalid args `eventType` for command `zandrel_event`: invalid type: floating point `1.5`, expected a string"},
      {"agent_turn", {{"model", nullptr}, {"onEvent", "__CHANNEL__:1"}},
       "invalid args `messages` for command `agent_turn`: command agent_turn missing required key messages"},
      {"agent_turn", {{"messages", Json::array()}, {"model", true}, {"onEvent", "__CHANNEL__:1"}},
       "invalid args `model` for command `agent_turn`: invalid type: boolean `true`, expected a string"},
      {"agent_turn", {{"messages", Json::array()}},
       "invalid args `onEvent` for command `agent_turn`: command agent_turn missing required key onEvent"},
      {"agent_turn", {{"messages", Json::array()}, {"onEvent", Json::object()}},
       "invalid args `onEvent` for command `agent_turn`: invalid type: map, expected a string"},
      {"task_accept_file", {{"path", Json::array()}},
       "invalid args `path` for command `task_accept_file`: invalid type: sequence, expected a string"},
  };
  // Each case is answered once, as a refusal carrying the binding error.
  for (const auto& c : cases) {
    auto answer = call(states, app, c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.text, c.expected) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.count, 1);
  }
}

// A channel value is the exact prefix `__CHANNEL__:` followed by a decimal number that fits 32
// bits. A leading + and leading zeros are accepted. 4294967296, one past the largest 32-bit value,
// is refused, and so are an empty number, a bare +, a minus sign, spaces, trailing characters and
// a lowercase prefix.
TEST_F(Fixture, ChannelValues) {
  struct ChannelCase {
    const char* value;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"__CHANNEL__:0", 0u},
      {"__CHANNEL__:42", 42u},
      {"__CHANNEL__:+7", 7u},
      {"__CHANNEL__:007", 7u},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:+", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:1 ", std::nullopt},
      {"__CHANNEL__: 1", std::nullopt},
      {"__CHANNEL__:1x", std::nullopt},
      {"__channel__:1", std::nullopt},
      {"CHANNEL:1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_channel_value(c.value), c.id) << c.value;
    // Binding the same value as an onEvent argument gives a Channel with that id, or an error
    // quoting the value as sent.
    auto bound = bind_argument("agent_turn", ArgSpec{"onEvent", ArgKind::Channel}, Json{{"onEvent", c.value}},
                               app.get());
    if (c.id) {
      ASSERT_TRUE(bound.has_value()) << c.value;
      EXPECT_EQ(std::get<Channel>(*bound).id(), *c.id);
    } else {
      ASSERT_FALSE(bound.has_value()) << c.value;
      EXPECT_EQ(bound.error(), std::string("invalid channel value `") + c.value +
                                   "`, expected a string in the `__CHANNEL__:ID` format");
    }
  }
}

// The command exists, so dispatch_command returns true even though binding fails; the refusal
// names path, the first JSON argument, and says a byte payload was used.
TEST_F(Fixture, BytesPayloadIsRefusedForTheFirstJsonArgument) {
  auto responder = std::make_shared<RecordingResponder>();
  InvokeRequest request;
  request.cmd = "project_read";
  request.payload = BytesPayload{{1, 2, 3}};
  request.app = app;
  request.reply = Reply(responder, request.cmd);
  ASSERT_TRUE(dispatch_command(request, states));
  EXPECT_EQ(responder->wait().text,
            "invalid args `path` for command `project_read`: command project_read expected a value for key path but "
            "the IPC call used a bytes payload");
  // A command without JSON arguments binds nothing, so a byte payload does not matter.
  auto r2 = std::make_shared<RecordingResponder>();
  InvokeRequest no_args;
  no_args.cmd = "task_changes";
  no_args.payload = BytesPayload{{1}};
  no_args.app = app;
  no_args.reply = Reply(r2, no_args.cmd);
  ASSERT_TRUE(dispatch_command(no_args, states));
  EXPECT_TRUE(r2->wait().ok);
}

// An optional string whose key is missing, null or spelled differently binds to monostate. Strings
// keep all their whitespace, an empty array gives an empty vector, and AnyJson passes a JSON null
// through.
TEST_F(Fixture, OptionalStringsArraysAndIgnoredKeys) {
  auto bind = [&](ArgSpec spec, Json args) { return bind_argument("cmd_name_x", spec, args, app.get()); };
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*bind({"expectedHash", ArgKind::OptionalString}, Json::object())));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*bind({"expectedHash", ArgKind::OptionalString}, {{"expectedHash", nullptr}})));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*bind({"expectedHash", ArgKind::OptionalString}, {{"expected_hash", "abc"}})));
  EXPECT_EQ(std::get<std::string>(*bind({"expectedHash", ArgKind::OptionalString}, {{"expectedHash", "ab"}})), "ab");
  EXPECT_EQ(std::get<std::string>(*bind({"content", ArgKind::String}, {{"content", "  a\r\n b "}})), "  a\r\n b ");
  EXPECT_TRUE(std::get<std::vector<std::string>>(*bind({"paths", ArgKind::StringArray}, {{"paths", Json::array()}})).empty());
  EXPECT_EQ(std::get<Json>(*bind({"messages", ArgKind::AnyJson}, {{"messages", nullptr}})), Json());
  // Keys named like the supplied states are ordinary extra keys: ignored.
  auto answer = call(states, app, "task_changes", {{"task", "x"}, {"state", 1}, {"cancel", true}, {"project", {}}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "[]");
}

// auth_login runs on a spawned task, and its binding error still reaches the caller as exactly one
// answer.
TEST_F(Fixture, NetworkCommandBindingErrorComesBackFromItsTask) {
  auto answer = call(states, app, "auth_login", {{"email", "a@b.c"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text,
            "invalid args `password` for command `auth_login`: command auth_login missing required key password");
  EXPECT_EQ(answer.count, 1);
}

// A lock whose holder left through an exception stays poisoned, and later commands that need that
// state answer with the lock's failure text instead of running.
TEST_F(Fixture, PoisonedLocksReportTheirMessage) {
  auto& task_state = states.get<TaskState>();
  try {
    auto lock = task_state.task.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(task_state.task.poisoned());
  auto answer = call(states, app, "task_changes");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Task lock failed");

  auto& project_state = states.get<ProjectState>();
  try {
    auto lock = project_state.root.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(call(states, app, "project_tree").text, "Project lock failed");
}

// The first answer wins and later resolve or reject calls are ignored; a Reply destroyed without
// answering sends one refusal itself.
TEST(ReplyTest, AnswersExactlyOnceAndRefusesWhenDropped) {
  auto responder = std::make_shared<RecordingResponder>();
  {
    Reply reply(responder, "x_command");
    reply.resolve("1");
    reply.resolve("2");
    reply.reject("3");
  }
  EXPECT_EQ(responder->peek().count, 1);
  EXPECT_EQ(responder->peek().text, "1");
  auto dropped = std::make_shared<RecordingResponder>();
  { Reply reply(dropped, "y_command"); }
  EXPECT_EQ(dropped->peek().count, 1);
  EXPECT_FALSE(dropped->peek().ok);
}

// manage refuses a second instance of a type already registered, here TaskState, and the
// cancellation flag starts cleared.
TEST(StateRegistryTest, EachTypeOnce) {
  StateRegistry registry;
  EXPECT_TRUE(register_managed_states(registry));
  EXPECT_FALSE(registry.manage(std::make_unique<TaskState>()));
  EXPECT_FALSE(registry.get<CancellationState>().cancelled.load());
}

}  // namespace
}  // namespace zandrel
