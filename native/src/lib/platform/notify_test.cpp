#include "platform/notify.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <atomic>
#include <thread>

#include "common/utf8.h"
#include "platform/runtime.h"
#include "platform/ui_queue.h"

namespace zandrel {
namespace {

TEST(Notifier, ListenerSeesWakeAllMadeBeforeItWaits) {
  Notifier notifier;
  auto listener = notifier.listen();
  EXPECT_FALSE(listener->notified());
  notifier.notify_waiters();
  EXPECT_TRUE(listener->notified());
  listener->wait();  // returns at once
}

TEST(Notifier, NothingIsStoredForLaterListeners) {
  Notifier notifier;
  notifier.notify_waiters();
  auto later = notifier.listen();
  EXPECT_FALSE(later->notified());
}

TEST(Notifier, WakesEveryWaiterAndCallsWakers) {
  Notifier notifier;
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<NotifyListener>> listeners;
  for (int i = 0; i < 4; ++i) listeners.push_back(notifier.listen());
  std::atomic<int> wakers{0};
  listeners[0]->on_notify([&] { ++wakers; });
  for (auto& l : listeners) threads.emplace_back([&, raw = l.get()] { raw->wait(); ++woken; });
  notifier.notify_waiters();
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_EQ(wakers.load(), 1);
  // A waker set after the wake-all runs at once.
  listeners[1]->on_notify([&] { ++wakers; });
  EXPECT_EQ(wakers.load(), 2);
}

TEST(Runtime, ManyBlockingTasksRunAtOnce) {
  // More tasks than processors, each waiting for all the others: only possible when none queues.
  const int n = static_cast<int>(std::thread::hardware_concurrency()) * 2 + 3;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> done{0};
  for (int i = 0; i < n; ++i) {
    spawn_task([&] {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      cv.wait(lock, [&] { return arrived == n; });
      ++done;
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return done.load() == n; }));
}

TEST(UiQueue, ChannelMessagesAreBatchedAndAnswersFollowThem) {
  std::vector<std::string> log;
  int scheduled = 0;
  UiQueue queue(
      [&](const std::string& batch, const std::function<void()>& delivered) {
        log.push_back(batch);
        delivered();
      },
      [&] { ++scheduled; });
  queue.post_channel_message(3, "{\"a\":1}");
  queue.post_channel_message(3, "\"b\"");
  queue.post_task([&] { log.push_back("answer"); });
  queue.post_channel_message(4, "null");
  EXPECT_EQ(scheduled, 1);
  while (scheduled > 0 && log.size() < 3) queue.drain();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "[[3,{\"a\":1}],[3,\"b\"]]");
  EXPECT_EQ(log[1], "answer");
  EXPECT_EQ(log[2], "[[4,null]]");
  const int before = scheduled;
  queue.post_task([] {});
  EXPECT_EQ(scheduled, before + 1);
}

// One batch is on its way at a time: what is posted meanwhile, messages and answers alike, waits
// in order and goes once the page has taken the batch, the messages together.
TEST(UiQueue, NothingOvertakesABatchThePageHasNotTaken) {
  std::vector<std::string> log;
  std::vector<std::function<void()>> pending;
  int scheduled = 0;
  UiQueue queue(
      [&](const std::string& batch, std::function<void()> delivered) {
        log.push_back(batch);
        pending.push_back(std::move(delivered));
      },
      [&] { ++scheduled; });
  queue.post_channel_message(1, "1");
  queue.post_task([&] { log.push_back("answer 1"); });
  queue.post_channel_message(1, "2");
  queue.drain();
  EXPECT_EQ(log, std::vector<std::string>{"[[1,1]]"});
  queue.post_channel_message(1, "3");
  queue.post_task([&] { log.push_back("answer 2"); });
  queue.drain();  // scheduled by the posts: the page has not taken the first batch
  EXPECT_EQ(log.size(), 1u);

  ASSERT_EQ(pending.size(), 1u);
  const int before = scheduled;
  pending[0]();
  EXPECT_EQ(scheduled, before + 1);
  queue.drain();
  EXPECT_EQ(log, (std::vector<std::string>{"[[1,1]]", "answer 1", "[[1,2],[1,3]]"}));
  ASSERT_EQ(pending.size(), 2u);
  pending[1]();
  queue.drain();
  EXPECT_EQ(log.back(), "answer 2");
  EXPECT_EQ(pending.size(), 2u);
}

// A long run of messages reaches the page in parts of bounded size, in order; a message longer
// than a part goes in pieces, read back whole by the page.
TEST(UiQueue, LongRunsOfMessagesAreDeliveredInParts) {
  const std::string piece = "\"" + std::string(1000, 'p') + "\"";
  const std::string huge = "\"" + std::string(UiQueue::kBatchBytes * 2, 'h') + "\"";
  std::vector<std::string> log;
  bool taken = true;
  UiQueue queue(
      [&](const std::string& batch, const std::function<void()>& delivered) {
        log.push_back(batch);
        delivered();
        taken = true;
      },
      [] {});
  const std::size_t before = UiQueue::kBatchBytes / piece.size() * 3;
  for (std::size_t i = 0; i < before; ++i) queue.post_channel_message(1, piece);
  queue.post_channel_message(1, huge);
  queue.post_channel_message(2, "null");
  while (taken) {
    taken = false;
    queue.drain();
  }

  std::string all;
  for (const auto& batch : log) {
    EXPECT_LE(batch.size(), UiQueue::kBatchBytes + (UiQueue::kBatchBytes / piece.size() + 1) * 8) << "a part of " << batch.size() << " bytes";
    all += all.empty() ? batch.substr(0, batch.size() - 1) : "," + batch.substr(1, batch.size() - 2);
  }
  all += ']';
  EXPECT_GE(log.size(), 5u);
  // The message longer than a part goes in pieces, its stand-in where it stood.
  std::vector<std::pair<std::uint32_t, std::string>> expected(before, {1, piece});
  for (auto& p : UiQueue::text_pieces(1, huge)) expected.emplace_back(UiQueue::kPieceChannel, std::move(p));
  expected.emplace_back(1, "null,1");
  expected.emplace_back(2, "null");
  EXPECT_TRUE(all == UiQueue::batch_json(expected)) << "the parts joined are not the messages in order";
}

// What the page's delivery function receives from a batch of the queue, handed over as the shell
// does: the batch's text, read back as the page reads it, each message written out again as JSON.
std::string delivered_in_page(const std::string& batch) {
  JSCContext* context = jsc_context_new();
  JSCValue* setup = jsc_context_evaluate(context,
                                         "var received = []; var window = {__zandrelDeliver(batch) {"
                                         " for (const [id, m] of JSON.parse(batch)) received.push([id, JSON.stringify(m)]); }};",
                                         -1);
  g_object_unref(setup);
  const std::string function = std::string("(function (batch) {") + UiQueue::kDeliverBody + "})";
  JSCValue* deliver = jsc_context_evaluate(context, function.c_str(), -1);
  JSCValue* ran = jsc_value_function_call(deliver, G_TYPE_STRING, batch.c_str(), G_TYPE_NONE);
  g_object_unref(ran);
  g_object_unref(deliver);
  std::string out;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    out = std::string("exception: ") + jsc_exception_get_message(exception);
  } else {
    JSCValue* list = jsc_context_evaluate(context, "JSON.stringify(received)", -1);
    char* text = jsc_value_to_string(list);
    out = text;
    g_free(text);
    g_object_unref(list);
  }
  g_object_unref(context);
  return out;
}

// A value from the service reaches the page as the value its JSON text stands for: a key
// "__proto__" stays an own member, quotes, backslashes and line separators stay text.
TEST(UiQueue, ThePageReceivesTheValueOfEachJsonText) {
  const std::vector<std::string> texts = {
      R"({"__proto__":null})",
      R"({"__proto__":{"text":"x"}})",
      R"({"event":"delta","data":{"__proto__":[1,2],"text":"t"}})",
      R"([{"a":{"__proto__":"s"}},{"__proto__":1}])",
      R"({"quote":"it's \"q\" \\ back\\","u":"\u2028 \u2029 )" "\xE2\x80\xA8\xE2\x80\xA9" R"( </script>"})",
      R"("__proto__")",
      "null",
  };
  std::vector<std::string> log;
  UiQueue queue(
      [&](const std::string& batch, const std::function<void()>& delivered) {
        log.push_back(batch);
        delivered();
      },
      [] {});
  for (std::size_t i = 0; i < texts.size(); ++i) queue.post_channel_message(static_cast<std::uint32_t>(i + 1), texts[i]);
  queue.drain();
  ASSERT_EQ(log.size(), 1u);
  std::string expected = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    JSCContext* context = jsc_context_new();  // the page's own reading of the text, as JSON
    JSCValue* value = jsc_value_new_from_json(context, texts[i].c_str());
    char* again = jsc_value_to_json(value, 0);
    JSCValue* quoted = jsc_value_new_string(context, again);
    char* quoted_json = jsc_value_to_json(quoted, 0);
    expected += (i ? ",[" : "[") + std::to_string(i + 1) + "," + quoted_json + "]";
    g_free(quoted_json);
    g_free(again);
    g_object_unref(quoted);
    g_object_unref(value);
    g_object_unref(context);
  }
  expected += "]";
  EXPECT_EQ(delivered_in_page(log[0]), expected);
}

// The text a long answer's pieces carry, read as the page reads each: [number, "piece"].
std::string text_of_pieces(const std::vector<std::string>& pieces, std::uint32_t number) {
  std::string text;
  JSCContext* context = jsc_context_new();
  for (const std::string& piece : pieces) {
    JSCValue* value = jsc_value_new_from_json(context, piece.c_str());
    JSCValue* id = value ? jsc_value_object_get_property_at_index(value, 0) : nullptr;
    JSCValue* part = value ? jsc_value_object_get_property_at_index(value, 1) : nullptr;
    if (!id || !part || !jsc_value_is_number(id) || jsc_value_to_int32(id) != static_cast<std::int32_t>(number) ||
        !jsc_value_is_string(part)) {
      text = "not a piece: " + piece.substr(0, 40);
    } else {
      char* chars = jsc_value_to_string(part);
      text += chars;
      g_free(chars);
    }
    for (JSCValue* v : {value, id, part})
      if (v) g_object_unref(v);
    if (text.starts_with("not a piece")) break;
  }
  g_object_unref(context);
  return text;
}

// A long answer reaches the page in pieces of bounded size, each valid UTF-8 JSON, never cut
// inside a character, and together exactly the answer's text.
TEST(UiQueue, LongAnswersGoInPiecesCutBetweenCharacters) {
  const std::size_t piece = UiQueue::kPieceBytes;
  // A text whose character `c` starts `before` bytes before each cut.
  auto straddling = [&](const std::string& c, std::size_t before) {
    std::string text;
    while (text.size() < 3 * piece) {
      text.append(piece - before - (text.size() % piece), 'a');
      text += c;
    }
    return text;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ascii, not a multiple of a piece", std::string(3 * piece + 5, 'x')},
      {"exactly two pieces", std::string(2 * piece, 'y')},
      {"two bytes across a cut", straddling("\xC3\xA9", 1)},
      {"three bytes, one before a cut", straddling("\xE2\x82\xAC", 1)},
      {"three bytes, two before a cut", straddling("\xE2\x82\xAC", 2)},
      {"four bytes, one before a cut", straddling("\xF0\x9F\x98\x80", 1)},
      {"four bytes, three before a cut", straddling("\xF0\x9F\x98\x80", 3)},
      {"quotes, backslashes and control characters at cuts", straddling("\"\\\n\t\x01\x1f</script>\xE2\x80\xA8", 4)},
      {"a JSON answer", "{\"content\":\"" + std::string(piece, 'z') + "\\\"\\\\\\u00e9\",\"n\":[1,2]}" + std::string(piece, ' ')},
  };
  for (const auto& [name, text] : cases) {
    const auto pieces = UiQueue::text_pieces(7, text);
    std::size_t carried = 0;
    for (const std::string& p : pieces) {
      EXPECT_TRUE(is_valid_utf8(p)) << name;
      EXPECT_TRUE(p.starts_with("[7,\"") && p.ends_with("\"]")) << name;
    }
    const std::string joined = text_of_pieces(pieces, 7);
    EXPECT_EQ(joined.size(), text.size()) << name;
    EXPECT_TRUE(joined == text) << name << ": the pieces do not carry the text";
    // Each piece but the last holds all but at most three bytes of a full piece.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      const std::string one = text_of_pieces({pieces[i]}, 7);
      EXPECT_LE(one.size(), piece) << name;
      EXPECT_GE(one.size(), piece - 3) << name;
      carried += one.size();
    }
    EXPECT_LE(carried, text.size()) << name;
    EXPECT_LE(pieces.size(), text.size() / (piece - 3) + 1) << name;
  }
}

// The pieces go in order after what was posted before them, and before the reply and what was
// posted after them.
TEST(UiQueue, ALongAnswersPiecesComeBeforeItsReply) {
  std::vector<std::string> log;
  UiQueue queue(
      [&](const std::string& batch, const std::function<void()>& delivered) {
        log.push_back(batch);
        delivered();
      },
      [] {});
  const std::string text = "\"" + std::string(2 * UiQueue::kPieceBytes, 'q') + "\"";
  queue.post_channel_message(2, "\"before\"");
  queue.post_long_answer(text, [&](std::uint32_t number) { log.push_back("reply " + std::to_string(number)); });
  queue.post_channel_message(2, "\"after\"");
  for (int i = 0; i < 10; ++i) queue.drain();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2], "reply 1");
  EXPECT_EQ(log.back(), "[[2,\"after\"]]");
  std::vector<std::pair<std::uint32_t, std::string>> expected = {{2, "\"before\""}};
  for (auto& piece : UiQueue::text_pieces(1, text)) expected.emplace_back(UiQueue::kPieceChannel, std::move(piece));
  std::string all;
  for (std::size_t i = 0; i + 2 < log.size(); ++i) {
    EXPECT_LE(log[i].size(), UiQueue::kBatchBytes + 64) << "batch " << i;
    all += all.empty() ? log[i].substr(0, log[i].size() - 1) : "," + log[i].substr(1, log[i].size() - 2);
  }
  all += "]";
  EXPECT_TRUE(all == UiQueue::batch_json(expected)) << "the batches before the reply are not the message and the pieces in order";
}
// With pacing, a stream's messages that come soon after a batch went wait for the gap and go
// together; an answer, the pieces of a long text and a full batch do not wait.
TEST(UiQueue, AStreamsBatchesKeepAGapAnswersAndLongTextsDoNot) {
  using std::chrono::milliseconds;
  UiQueue::Clock::time_point now{std::chrono::seconds(100)};
  std::vector<std::string> log;
  std::vector<milliseconds> held;
  int scheduled = 0;
  UiQueue queue(
      [&](const std::string& batch, const std::function<void()>& delivered) {
        log.push_back(batch.size() > 60 ? "long batch" : batch);
        delivered();
      },
      [&] { ++scheduled; },
      UiQueue::Pacing{.gap = milliseconds(32),
                      .schedule_after = [&](milliseconds delay) { held.push_back(delay); },
                      .now = [&] { return now; }});
  // Each drain hands over one batch at most: as many as the page would take at once.
  auto drain = [&] {
    for (int i = 0; i < 10; ++i) queue.drain();
  };
  queue.post_channel_message(1, "1");
  drain();
  EXPECT_EQ(log, std::vector<std::string>{"[[1,1]]"});

  // name, what is posted 10 ms after the last batch went, what goes at once (none: held)
  struct Case {
    const char* name;
    std::function<void()> post;
    std::vector<std::string> at_once;
  };
  const std::string full = "\"" + std::string(UiQueue::kBatchBytes, 'f') + "\"";
  const std::string two_pieces = "\"" + std::string(UiQueue::kPieceBytes + 10, 'g') + "\"";
  const std::vector<Case> cases = {
      {"two messages of a stream", [&] { queue.post_channel_message(1, "2"), queue.post_channel_message(2, "3"); }, {}},
      {"an answer after a message", [&] { queue.post_channel_message(1, "4"), queue.post_task([&] { log.push_back("answer"); }); },
       {"[[1,4]]", "answer"}},
      {"a full batch", [&] { queue.post_channel_message(1, full); }, {"long batch", "long batch"}},
      {"a long answer's pieces", [&] { queue.post_long_answer(two_pieces, [&](std::uint32_t) { log.push_back("reply"); }); },
       {"long batch", "reply"}},
  };
  for (const Case& c : cases) {
    now += milliseconds(40);
    queue.post_channel_message(9, "0");  // a batch goes, 10 ms before the case's posts
    drain();
    now += milliseconds(10);
    log.clear();
    held.clear();
    c.post();
    drain();
    EXPECT_EQ(log, c.at_once) << c.name;
    if (!c.at_once.empty()) continue;
    // Held: one drain after the rest of the gap; what is posted meanwhile joins the batch, and
    // needs no drain of its own.
    EXPECT_EQ(held, std::vector<milliseconds>{milliseconds(22)}) << c.name;
    const int before = scheduled;
    queue.post_channel_message(3, "5");
    EXPECT_EQ(scheduled, before) << c.name;
    EXPECT_TRUE(log.empty()) << c.name;
    EXPECT_EQ(held.size(), 1u) << c.name;
    now += milliseconds(22);
    queue.drain_held();
    EXPECT_EQ(log, std::vector<std::string>{"[[1,2],[2,3],[3,5]]"}) << c.name;
  }
  // A held drain that comes early (a timer's rounding) holds again for the time left.
  now += milliseconds(5);
  held.clear();
  log.clear();
  queue.post_channel_message(1, "6");
  drain();
  now += milliseconds(20);
  queue.drain_held();
  EXPECT_EQ(held, (std::vector<milliseconds>{milliseconds(27), milliseconds(7)}));
  EXPECT_TRUE(log.empty());
  now += milliseconds(7);
  queue.drain_held();
  EXPECT_EQ(log, std::vector<std::string>{"[[1,6]]"});

  // A long answer or a long message posted while messages are held asks for a drain at once,
  // which takes the held messages with it.
  const std::string long_text = "\"" + std::string(UiQueue::kLongText + 10, 'h') + "\"";
  const std::pair<const char*, std::function<void()>> longs[] = {
      {"a long answer", [&] { queue.post_long_answer(long_text, [&](std::uint32_t) { log.push_back("reply"); }); }},
      {"a long message", [&] { queue.post_channel_message(4, long_text); }}};
  for (const auto& [name, post_long] : longs) {
    now += milliseconds(40);
    queue.post_channel_message(9, "0");
    drain();
    now += milliseconds(10);
    log.clear();
    held.clear();
    queue.post_channel_message(1, "7");
    drain();
    EXPECT_EQ(held.size(), 1u) << name;
    const int before = scheduled;
    post_long();
    EXPECT_EQ(scheduled, before + 1) << name;
    drain();
    ASSERT_FALSE(log.empty()) << name;
    EXPECT_EQ(log.front(), "long batch") << name;
    queue.drain_held();
  }
}
}  // namespace
}  // namespace zandrel
