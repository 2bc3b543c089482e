// The agent turn against a scripted loopback server: the event-stream form, status handling,
// channel messages in order and cancellation while waiting on the service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "service/agent_turn.h"
#include "service/session_store.h"
#include "service/sse_reader.h"
#include "service/test_server.h"
#include "service/test_session.h"

namespace zandrel::service {
namespace {

using namespace zandrel::testing;

// Holds what one turn produced: its result, and the JSON text of every event the sink received, so
// a test can check the answer and the order of forwarded events together.
struct Outcome {
  std::expected<Json, std::string> result;
  std::vector<std::string> events;  // JSON text of each TurnEvent, in order
};

// Wraps run_agent_turn with a sink that records each event and then calls on_event, so a test can
// act from inside the stream (for example, start a canceller). The sink never reports a channel
// failure, so the turn ends only through the stream, a service error or cancellation.
Outcome run(const Endpoint& ep, CancellationState& cancel, const Json& messages = Json::array(),
            std::optional<std::string> model = std::nullopt, std::function<void()> on_event = {}) {
  Outcome out;
  EventSink sink = [&](const Json& event) -> std::optional<std::string> {
    out.events.push_back(json_text(event));
    if (on_event) on_event();
    return std::nullopt;
  };
  out.result = run_agent_turn(ep, messages, model, sink, cancel);
  return out;
}

// Each case's chunks are served as a 200 event stream. expected is compared with text_of's
// rendering, which the cases show as "ok " plus the done data or "err " plus the message. The
// value "json" means only a parse error is required.
TEST(AgentTurn, EventStreamCases) {
  // done_event is the forwarded form of done, and ok_done is the rendered result. Forwarded data
  // is re-serialized with sorted keys, as the first case shows: {"z":1,"a":2} comes out as
  // {"a":2,"z":1}.
  const std::string done = "event: done\ndata: {\"model\":{\"key\":\"k\"}}\n\n";
  const std::string ok_done = "ok {\"model\":{\"key\":\"k\"}}";
  const std::string done_event = R"({"data":{"model":{"key":"k"}},"event":"done"})";
  struct StreamCase {
    std::string name;
    std::vector<std::string> chunks;
    std::string expected;
    std::vector<std::string> events;
  };
  // The rules these cases pin. A block without an event line is forwarded as "message". Only
  // "event: " with its space names a block, and only the first such line counts. The name keeps
  // trailing spaces and a lone CR, so it is not "done". Bytes that are not valid UTF-8 become
  // U+FFFD. A last block without its empty line is never forwarded. The last done wins, but any
  // later error fails the turn. Error blocks without a "data: " line are dropped.
  std::vector<StreamCase> cases = {
      {"three blocks in one chunk",
       {"event: delta\ndata: {\"text\":\"a\"}\n\ndata: {\"z\":1,\"a\":2}\n\n" + done},
       ok_done,
       {R"({"data":{"text":"a"},"event":"delta"})", R"({"data":{"a":2,"z":1},"event":"message"})", done_event}},
      {"one block over five chunks",
       {"eve", "nt: delta\nda", "ta: {\"text\"", ":\"b\"}\n", "\n" + done},
       ok_done,
       {R"({"data":{"text":"b"},"event":"delta"})", done_event}},
      {"crlf line ends", {"event: delta\r\ndata: {\"text\":\"c\"}\r\n\r\nevent: done\r\ndata: 1\r\n\r\n"}, "ok 1",
       {R"({"data":{"text":"c"},"event":"delta"})", R"({"data":1,"event":"done"})"}},
      {"crlf split between chunks", {"event: done\r\ndata: 2\r", "\n\r", "\n"}, "ok 2", {R"({"data":2,"event":"done"})"}},
      {"lone cr stays in the line", {"event: done\r\ndata: 3\n\nevent: done\rx\ndata: 4\n\n"}, "ok 3",
       {R"({"data":3,"event":"done"})", "{\"data\":4,\"event\":\"done\\rx\"}"}},
      {"two-byte char split", {"data: \"\xC3", "\xA9\"\n\n" + done}, ok_done,
       {"{\"data\":\"\xC3\xA9\",\"event\":\"message\"}", done_event}},
      {"three-byte char split", {"data: \"\xE2\x82", "\xAC\"\n\n" + done}, ok_done,
       {"{\"data\":\"\xE2\x82\xAC\",\"event\":\"message\"}", done_event}},
      {"four-byte char split thrice", {"data: \"\xF0", "\x9F", "\x98", "\x80\"\n\n" + done}, ok_done,
       {"{\"data\":\"\xF0\x9F\x98\x80\",\"event\":\"message\"}", done_event}},
      {"stray invalid byte", {"data: \"a\xFF", "b\"\n\n" + done}, ok_done,
       {"{\"data\":\"a\xEF\xBF\xBD" "b\",\"event\":\"message\"}", done_event}},
      {"error block without data is dropped", {"event: error\n\n" + done}, ok_done, {done_event}},
      {"error block with only a bad data field", {"event: error\ndata:{\"error\":\"x\"}\n\n" + done}, ok_done, {done_event}},
      {"two done blocks, the last counts", {"event: done\ndata: 1\n\nevent: done\ndata: 2\n\n"}, "ok 2",
       {R"({"data":1,"event":"done"})", R"({"data":2,"event":"done"})"}},
      {"done then error fails", {done + "event: error\ndata: {\"error\":\"Model overloaded\"}\n\n"}, "err Model overloaded",
       {done_event, R"({"data":{"error":"Model overloaded"},"event":"error"})"}},
      {"error with empty string", {"event: error\ndata: {\"error\":\"\"}\n\n"}, "err ", {R"({"data":{"error":""},"event":"error"})"}},
      {"interrupted without text", {"event: interrupted\ndata: {}\n\n"}, "err Stream interrupted",
       {R"({"data":{},"event":"interrupted"})"}},
      {"done with null", {"event: done\ndata: null\n\n"}, "ok null", {R"({"data":null,"event":"done"})"}},
      {"bad json after good blocks", {"data: 1\n\ndata: {nope\n\n" + done}, "json", {R"({"data":1,"event":"message"})"}},
      {"last done without its empty line", {"event: done\ndata: 1\n\nevent: done\ndata: 2\n"}, "ok 1",
       {R"({"data":1,"event":"done"})"}},
      {"empty body", {}, "err The model stream ended without a final response.", {}},
      {"only comments", {": keep-alive\n\n: again\n\n"}, "err The model stream ended without a final response.", {}},
      {"first event line names the block", {"event: done\nevent: delta\ndata: 5\n\n"}, "ok 5", {R"({"data":5,"event":"done"})"}},
      {"event without space is no event line", {"event:done\ndata: 6\n\n"}, "err The model stream ended without a final response.",
       {R"({"data":6,"event":"message"})"}},
      {"name with trailing space is not done", {"event: done \ndata: 7\n\n"},
       "err The model stream ended without a final response.", {R"({"data":7,"event":"done "})"}},
      {"two data lines join with LF", {"event: done\ndata: {\"a\":\ndata: 1}\n\n"}, "ok {\"a\":1}", {R"({"data":{"a":1},"event":"done"})"}},
      {"two empty data lines", {"data: \ndata: \n\n"}, "json", {}},
      {"binary garbage without empty lines", {std::string("\x00\xFF\xFEgarbage\x01", 11), "\x89PNG"},
       "err The model stream ended without a final response.", {}},
      {"an HTML page as data", {"data: <html>\n\n"}, "json", {}},
      {"id, retry and indented lines ignored", {"id: 1\nretry: 5\n data: 9\nevent: done\ndata: 8\n\n"}, "ok 8",
       {R"({"data":8,"event":"done"})"}},
  };
  // A fresh server, session and CancellationState for each case, so no case sees another's
  // requests or a cancellation left set.
  for (auto& c : cases) {
    TestServer server([&](const ReceivedRequest&) { return stream_answer(200, c.chunks, 5); });
    TestSession session(server.origin());
    CancellationState cancel;
    Outcome out = run(session.ep, cancel);
    std::string got = text_of(out.result);
    // Only the "parse error" part of the reader's message is checked; the rest of its text is not
    // fixed by these cases.
    if (c.expected == "json") {
      ASSERT_FALSE(out.result) << c.name;
      EXPECT_NE(out.result.error().find("parse error"), std::string::npos) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
    // Events are checked in failing cases too, which pins that blocks before a bad one are
    // forwarded and nothing after it is.
    EXPECT_EQ(out.events, c.events) << c.name;
  }
}

// Any 2xx status is read as a stream. Otherwise the turn uses the body's string "error" member,
// even an empty one, or falls back to "Model request failed (code reason)." The reason comes from
// the status code itself: 599 yields "<unknown status code>" although the server sent "Odd". A
// body cut short fails the turn even after a complete done block.
TEST(AgentTurn, StatusCases) {
  struct StatusCase {
    Script script;
    std::string expected;
  };
  std::vector<StatusCase> cases = {
      {stream_answer(201, {"event: done\ndata: 1\n\n"}), "ok 1"},
      {stream_answer(299, {"event: done\ndata: 1\n\n"}), "ok 1"},
      {http_answer(300, "Multiple Choices", "{}"), "err Model request failed (300 Multiple Choices)."},
      {http_answer(400, "Bad Request", R"({"error":"Unknown model."})"), "err Unknown model."},
      {http_answer(500, "Internal Server Error", "oops"), "err Model request failed (500 Internal Server Error)."},
      {http_answer(500, "Internal Server Error", R"({"error":5})"), "err Model request failed (500 Internal Server Error)."},
      {http_answer(599, "Odd", "{}"), "err Model request failed (599 <unknown status code>)."},
      {http_answer(401, "Unauthorized", R"({"error":""})"), "err "},
      {Script{Piece{""}}, "err error sending request for url (ORIGIN/api/zandrel/turn)"},
      {Script{Piece{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nevent: done\ndata: 1\n\n"}}, "err request or response body error"},
      {Script{Piece{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n16\r\nevent: done\ndata: 1\n\n\r\n40\r\nevent"}},
       "err request or response body error"},
  };
  for (auto& c : cases) {
    TestServer server([&](const ReceivedRequest&) { return c.script; });
    TestSession session(server.origin());
    CancellationState cancel;
    std::string expected = c.expected;
    // The send error names the request URL, which contains this server's origin, so the
    // placeholder is filled in per server.
    if (auto at = expected.find("ORIGIN"); at != std::string::npos) expected.replace(at, 6, server.origin());
    EXPECT_EQ(text_of(run(session.ep, cancel).result), expected);
  }
}

// Valid JSON nested depth levels deep; for example, depth 3 gives "[[[]]]".
std::string deep_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Nesting of 1,000 to 1,000,000 levels. In an error body it makes the turn fall back to the status
// text rather than use the error member. In event data it gives a parse error. The split case puts
// all the '[' in one chunk and all the ']' in the next, so the value is only complete across
// chunks.
TEST(AgentTurn, DeepValuesFromTheServiceAreRefused) {
  for (std::size_t depth : {std::size_t{1000}, std::size_t{100000}, std::size_t{1000000}}) {
    const std::string deep = deep_array(depth);
    const std::string deep_error = "{\"error\":" + deep + "}";
    struct DeepCase {
      std::string name;
      Script script;
      std::string expected;  // "json": the reader's message
      std::size_t events;
    } cases[] = {
        {"error body", http_answer(500, "Internal Server Error", deep), "err Model request failed (500 Internal Server Error).", 0},
        {"error body inside error member", http_answer(400, "Bad Request", deep_error),
         "err Model request failed (400 Bad Request).", 0},
        {"done event", stream_answer(200, {"event: done\ndata: " + deep + "\n\n"}), "json", 0},
        {"delta event after a good one", stream_answer(200, {"data: 1\n\n", "event: delta\ndata: " + deep + "\n\n"}), "json", 1},
        {"error event", stream_answer(200, {"event: error\ndata: " + deep_error + "\n\n"}), "json", 0},
        {"event split over chunks", stream_answer(200, {"data: " + deep.substr(0, depth), deep.substr(depth) + "\n\n"}),
         "json", 0},
    };
    for (auto& c : cases) {
      TestServer server([&](const ReceivedRequest&) { return c.script; });
      TestSession session(server.origin());
      CancellationState cancel;
      Outcome out = run(session.ep, cancel);
      // Every case must fail; no deep value may become the turn's result.
      ASSERT_FALSE(out.result) << c.name << " " << depth;
      if (c.expected == "json")
        EXPECT_NE(out.result.error().find("parse error"), std::string::npos) << c.name << ": " << out.result.error();
      else
        EXPECT_EQ("err " + out.result.error(), c.expected) << c.name << " " << depth;
      // Events forwarded before the deep one still count; only the delta case has one.
      EXPECT_EQ(out.events.size(), c.events) << c.name;
    }
  }
}

// The error member is used only when the whole body is strict UTF-8 JSON. A byte-order mark,
// invalid UTF-8 anywhere, or junk after a NUL all fall back to the status text.
TEST(AgentTurn, ErrorBodyIsStrictJson) {
  struct BodyCase {
    std::string name;
    std::string body;
    std::string expected;
  } cases[] = {
      {"error member", R"({"error":"Busy."})", "Busy."},
      {"byte-order mark", "\xEF\xBB\xBF{\"error\":\"Busy.\"}", "Model request failed (503 Service Unavailable)."},
      {"invalid utf-8 in the text", "{\"error\":\"Bu\xFFsy.\"}", "Model request failed (503 Service Unavailable)."},
      {"invalid utf-8 elsewhere", "{\"error\":\"Busy.\",\"x\":\"\xC3\"}", "Model request failed (503 Service Unavailable)."},
      {"NUL then junk", std::string("{\"error\":\"Busy.\"}\0junk", 22), "Model request failed (503 Service Unavailable)."},
  };
  for (const auto& c : cases) {
    TestServer server([&](const ReceivedRequest&) { return http_answer(503, "Service Unavailable", c.body); });
    TestSession session(server.origin());
    CancellationState cancel;
    EXPECT_EQ(text_of(run(session.ep, cancel).result), "err " + c.expected) << c.name;
  }
}

// One or two byte-order marks before otherwise valid event data give a parse error.
// Utf8StreamDecoder passes the mark through, so the refusal comes from the JSON reading of the
// data.
TEST(AgentTurn, EventDataWithAByteOrderMarkIsNotJson) {
  for (std::string data : {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF\xEF\xBB\xBF{}"}) {
    TestServer server([&](const ReceivedRequest&) { return stream_answer(200, {"event: done\ndata: " + data + "\n\n"}); });
    TestSession session(server.origin());
    CancellationState cancel;
    Outcome out = run(session.ep, cancel);
    ASSERT_FALSE(out.result);
    EXPECT_NE(out.result.error().find("parse error"), std::string::npos) << out.result.error();
  }
}

// Two turns on one server. The body carries the messages with their object keys sorted at every
// level ("content" before "role", z's "b" and "a" swapped), and "model" is null when none is given
// and the string otherwise.
TEST(AgentTurn, RequestForm) {
  TestServer server([](const ReceivedRequest&) { return stream_answer(200, {"event: done\ndata: {}\n\n"}); });
  TestSession session(server.origin());
  CancellationState cancel;
  Json messages = Json::parse(R"([{"role":"user","content":"hi","z":{"b":1,"a":2}}])");
  ASSERT_TRUE(run(session.ep, cancel, messages).result);
  ASSERT_TRUE(run(session.ep, cancel, messages, "model-x").result);
  auto r = server.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].method, "POST");
  EXPECT_EQ(r[0].target, "/api/zandrel/turn");
  EXPECT_EQ(r[0].body, R"({"messages":[{"content":"hi","role":"user","z":{"a":2,"b":1}}],"model":null})");
  EXPECT_EQ(r[1].body, R"({"messages":[{"content":"hi","role":"user","z":{"a":2,"b":1}}],"model":"model-x"})");
  EXPECT_EQ(r[0].header("accept"), "text/event-stream");
  EXPECT_EQ(r[0].header("content-type"), "application/json");
  EXPECT_EQ(r[0].header("authorization"), std::string("Bearer ") + kTestToken);
  EXPECT_EQ(r[0].header("x-zandrel-client"), "desktop");
}

// Both refusals happen before any connection is opened, as connections() staying 0 shows: a turn
// that is already cancelled, and a session stored without a token.
TEST(AgentTurn, ChecksBeforeSending) {
  TestServer server([](const ReceivedRequest&) { return stream_answer(200, {"event: done\ndata: {}\n\n"}); });
  {
    TestSession session(server.origin());
    CancellationState cancel;
    cancel.cancelled = true;
    EXPECT_EQ(text_of(run(session.ep, cancel).result), "err Task cancelled.");
  }
  {
    TestSession session(server.origin(), std::nullopt);
    CancellationState cancel;
    EXPECT_EQ(text_of(run(session.ep, cancel).result), "err Unauthorized");
  }
  EXPECT_EQ(server.connections(), 0);
}

// The sink's error text becomes the turn's error, and the second block is never delivered: two
// blocks are sent, but the sink runs once.
TEST(AgentTurn, ChannelFailureEndsTheTurn) {
  TestServer server([](const ReceivedRequest&) { return stream_answer(200, {"data: 1\n\ndata: 2\n\n"}); });
  TestSession session(server.origin());
  CancellationState cancel;
  int sent = 0;
  EventSink sink = [&](const Json&) -> std::optional<std::string> {
    ++sent;
    return std::string("channel closed");
  };
  auto result = run_agent_turn(session.ep, Json::array(), std::nullopt, sink, cancel);
  EXPECT_EQ(text_of(result), "err channel closed");
  EXPECT_EQ(sent, 1);
}

// Wakes the notification every few milliseconds until stopped: a wake-all that lands while no
// listener exists is lost, so the test keeps waking until the turn has answered.
struct Canceller {
  // Referenced, not owned: a Canceller must be declared after the CancellationState it wakes, so
  // it is destroyed and joined first.
  CancellationState& cancel;
  std::atomic<bool> stop{false};
  std::thread thread;
  // After delay_ms, the thread sets the flag and wakes all listeners every 3 ms until stop is set.
  // The flag is set before each wake, so a turn that checks it after waking sees the cancellation.
  Canceller(CancellationState& c, int delay_ms) : cancel(c) {
    thread = std::thread([this, delay_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      while (!stop) {
        cancel.cancelled = true;
        cancel.notifier.notify_waiters();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
  }
  // Stops the loop and joins, so the thread never outlives the test's CancellationState.
  ~Canceller() {
    stop = true;
    thread.join();
  }
};

// The server takes the request and holds it without a head, so the turn can only end through the
// canceller, which starts after 30 ms.
TEST(AgentTurn, CancelWhileTheHeadIsAwaited) {
  TestServer server([](const ReceivedRequest&) { return Script{Piece{"", 0, true}}; });  // never answers
  TestSession session(server.origin());
  CancellationState cancel;
  Canceller canceller(cancel, 30);
  EXPECT_EQ(text_of(run(session.ep, cancel).result), "err Task cancelled.");
}

// A done block does not end the turn; it keeps reading until the stream ends. A cancellation that
// lands while the next chunk is awaited therefore answers "Task cancelled." instead of the done
// data.
TEST(AgentTurn, CancelBetweenChunksAfterDone) {
  TestServer server([](const ReceivedRequest&) {
    auto s = stream_answer(200, {"event: done\ndata: {\"x\":1}\n\n"});
    s.push_back(Piece{"", 0, true});  // then the stream stays open without data
    return s;
  });
  TestSession session(server.origin());
  CancellationState cancel;
  std::unique_ptr<Canceller> canceller;
  Outcome out = run(session.ep, cancel, Json::array(), std::nullopt,
                    [&] { if (!canceller) canceller = std::make_unique<Canceller>(cancel, 0); });
  EXPECT_EQ(text_of(out.result), "err Task cancelled.");
  EXPECT_EQ(out.events.size(), 1u);
}

// One cancellation (flag set, then one wake-all, as Stop does) at a random moment of a chosen
// stage ends the turn with "Task cancelled." at once: the service never ends these streams by
// itself, so a missed cancellation would leave the turn running until the server is stopped.
TEST(AgentTurn, OneCancelEndsTheTurnAtEveryStage) {
  // Seeded randomly on each run, so repeated runs cancel at different moments; the chosen point is
  // printed with each failure.
  std::mt19937 rng(std::random_device{}());
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  auto cancel_once = [](CancellationState& cancel) {
    cancel.cancelled = true;
    cancel.notifier.notify_waiters();
  };
  std::string burst;
  for (int i = 0; i < 3000; ++i) burst += "event: delta\ndata: {\"text\":\"" + std::to_string(i) + "\"}\n\n";
  const Piece hold{"", 0, true};
  const std::string stream_head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

  // Delayed cancels from the test thread after a sleep once the turn has started. OnRequest
  // cancels from a thread started when the server receives the request. OnEvent cancels inside the
  // sink at event index point.
  enum class Trigger { Delayed, OnRequest, OnEvent };
  struct StageCase {
    std::string name;
    Script script;
    Trigger trigger;
    int low, high;                  // the random delay in microseconds, or the random event index
    std::size_t max_events = 3000;  // events forwarded at most
  };
  // For "between chunks", low and high are both 0, so the cancel lands in the only event and at
  // most one is forwarded. "after a done block" allows 3,001 events: the done block plus the
  // 3,000-block burst.
  std::vector<StageCase> cases = {
      {"before or while the request is sent", {Piece{"", 0, true}}, Trigger::Delayed, 0, 400},
      {"while the head is awaited", {Piece{"", 0, true}}, Trigger::OnRequest, 0, 3000},
      {"while an error body is read",
       {Piece{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 1000\r\n\r\n{\"error\":"}, hold},
       Trigger::OnRequest, 2000, 6000},
      {"between chunks", {Piece{stream_head + "data: 1\n\n"}, hold}, Trigger::OnEvent, 0, 0, 1},
      {"inside a burst of blocks", {Piece{stream_head + burst}, hold}, Trigger::OnEvent, 0, 2999},
      {"after a done block", {Piece{stream_head + "event: done\ndata: {}\n\n" + burst}, hold}, Trigger::OnEvent, 0, 2000, 3001},
  };
  for (auto& c : cases) {
    int point = pick(c.low, c.high);
    CancellationState cancel;
    std::thread delayed;
    // Held through a pointer so it can be destroyed after the wait; that ends a turn that missed
    // its cancellation, so turn.get() returns instead of hanging.
    auto server = std::make_unique<TestServer>([&](const ReceivedRequest&) {
      if (c.trigger == Trigger::OnRequest)
        delayed = std::thread([&cancel, &cancel_once, point] {
          std::this_thread::sleep_for(std::chrono::microseconds(point));
          cancel_once(cancel);
        });
      return c.script;
    });
    TestSession session(server->origin());
    std::size_t events = 0;
    EventSink sink = [&](const Json&) -> std::optional<std::string> {
      // The cancel comes before the count, so the event at index point is the last one delivered;
      // the check below expects exactly point + 1 events.
      if (c.trigger == Trigger::OnEvent && events == std::size_t(point)) cancel_once(cancel);
      ++events;
      return std::nullopt;
    };
    auto turn = std::async(std::launch::async, [&] {
      return run_agent_turn(session.ep, Json::array(), std::nullopt, sink, cancel);
    });
    if (c.trigger == Trigger::Delayed) {
      std::this_thread::sleep_for(std::chrono::microseconds(point));
      cancel_once(cancel);
    }
    // Ten seconds bounds a missed cancellation; a turn that answered in time is ready long before
    // that.
    bool ended = turn.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << c.name << " (cancelled at " << point << "): the turn did not end";
    server.reset();  // ends a turn that missed the cancellation
    // The OnRequest thread references cancel and must be joined before this iteration's state goes
    // away.
    if (delayed.joinable()) delayed.join();
    auto result = turn.get();
    EXPECT_EQ(text_of(result), "err Task cancelled.") << c.name << " (cancelled at " << point << ")";
    // Even inside a burst that arrived in one chunk, the flag is seen before the next event is
    // forwarded. Cancelling at index 5, for example, gives exactly 6 events.
    if (c.trigger == Trigger::OnEvent) {
      EXPECT_EQ(events, std::size_t(point) + 1) << c.name;
    }
    EXPECT_LE(events, c.max_events) << c.name;
  }
}

// With the head already received and the listener already notified, neither side is favoured. The
// loop stops as soon as both outcomes have been seen, after at most 40 tries.
TEST(AgentTurn, RaceWithBothSidesReadyPicksEither) {
  // The response head is ready and the listener notified before the wait: over many tries
  // both outcomes occur.
  TestServer server([](const ReceivedRequest&) { return stream_answer(200, {"event: done\ndata: 1\n\n"}); });
  int cancel_wins = 0, service_wins = 0;
  for (int i = 0; i < 40 && (cancel_wins == 0 || service_wins == 0); ++i) {
    HttpRequest request;
    request.url = server.origin() + "/";
    auto exchange = HttpExchange::start(request);
    ASSERT_TRUE(exchange);
    // Waiting for the head first makes the service side ready before the race starts.
    ASSERT_TRUE((*exchange)->await_head());
    Notifier notifier;
    auto listener = notifier.listen();
    // The listener is created before the wake-all, because a wake-all with no listener is lost, as
    // the Canceller comment notes.
    notifier.notify_waiters();
    (turn_send_or_cancel(**exchange, *listener) == RaceWinner::Cancel ? cancel_wins : service_wins)++;
  }
  EXPECT_GT(cancel_wins, 0);
  EXPECT_GT(service_wins, 0);
}

// Only lines starting "data: " yield values. The one space after the colon is removed, so "data:
// two spaces" gives " two spaces", and a trailing CR is dropped. "data:b" and ":c" are skipped,
// and a final line without a newline is still read.
TEST(SseReader, DataLinesAndBlocks) {
  std::size_t pos = 0;
  std::string_view block = "event: x\ndata: a\r\n:c\ndata:b\ndata:  two spaces\ndata: ";
  std::vector<std::string> values;
  while (auto v = next_sse_data_line(block, pos)) values.emplace_back(*v);
  EXPECT_EQ(values, (std::vector<std::string>{"a", " two spaces", ""}));

  SseBuffer buffer;
  buffer.append("data: 1\n");
  EXPECT_FALSE(buffer.next_block());
  // A CR at the end of the buffer may be the first half of CRLF, so no block ends until the next
  // byte arrives.
  buffer.append("\r");
  EXPECT_FALSE(buffer.next_block());
  buffer.append("\n\n\ndata: 2\r\n\r\nrest");
  EXPECT_EQ(buffer.next_block(), "data: 1");
  EXPECT_EQ(buffer.next_block(), "");  // an empty block, dropped by the turn
  EXPECT_EQ(buffer.next_block(), "data: 2");
  EXPECT_FALSE(buffer.next_block());
  // "rest" has no empty line yet, so its 4 bytes stay buffered.
  EXPECT_EQ(buffer.size(), 4u);
}

// An incomplete sequence waits for the next chunk. If the next byte cannot continue it, the
// waiting bytes become one U+FFFD (EF BF BD) and that byte is decoded afresh. The surrogate bytes
// ED A0 80 give three U+FFFD, one for each byte.
TEST(SseReader, Utf8AcrossChunks) {
  struct Split {
    std::vector<std::string> chunks;
    std::string expected;
  };
  std::vector<Split> cases = {
      {{"a\xE2", "\x82\xAC" "b"}, "a\xE2\x82\xAC" "b"},
      {{"\xF0\x9F", "\x98\x80"}, "\xF0\x9F\x98\x80"},
      {{"\xE2\x82", "x"}, "\xEF\xBF\xBDx"},          // a truncated character followed by ASCII
      {{"\xC3", "\xC3\xA9"}, "\xEF\xBF\xBD\xC3\xA9"},  // lead byte followed by another lead
      {{"\xED\xA0", "\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is invalid
      {{"\xEF\xBB\xBFx"}, "\xEF\xBB\xBFx"},  // the BOM is kept
  };
  for (const auto& c : cases) {
    Utf8StreamDecoder decoder;
    std::string out;
    for (const auto& chunk : c.chunks) decoder.decode(chunk, out);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace zandrel::service
