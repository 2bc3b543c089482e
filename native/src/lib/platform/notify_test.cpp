#include "platform/notify.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <atomic>
#include <thread>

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
// than a part goes alone, with nothing cut from it.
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
  std::size_t huge_alone = 0;
  for (const auto& batch : log) {
    if (batch == "[[1," + huge + "]]") ++huge_alone;
    else EXPECT_LE(batch.size(), UiQueue::kBatchBytes + (UiQueue::kBatchBytes / piece.size() + 1) * 8) << "a part of " << batch.size() << " bytes";
    all += all.empty() ? batch.substr(0, batch.size() - 1) : "," + batch.substr(1, batch.size() - 2);
  }
  all += ']';
  EXPECT_GE(log.size(), 5u);
  EXPECT_EQ(huge_alone, 1u);
  std::vector<std::pair<std::uint32_t, std::string>> expected(before, {1, piece});
  expected.emplace_back(1, huge);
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

}  // namespace
}  // namespace zandrel
