#include "platform/notify.h"

#include <gtest/gtest.h>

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
  UiQueue queue([&](const std::string& script) { log.push_back(script); }, [&] { ++scheduled; });
  queue.post_channel_message(3, "{\"a\":1}");
  queue.post_channel_message(3, "\"b\"");
  queue.post_task([&] { log.push_back("answer"); });
  queue.post_channel_message(4, "null");
  EXPECT_EQ(scheduled, 1);
  queue.drain();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "window.__zandrelDeliver&&window.__zandrelDeliver([[3,{\"a\":1}],[3,\"b\"]]);");
  EXPECT_EQ(log[1], "answer");
  EXPECT_EQ(log[2], "window.__zandrelDeliver&&window.__zandrelDeliver([[4,null]]);");
  queue.post_task([] {});
  EXPECT_EQ(scheduled, 2);
}

}  // namespace
}  // namespace zandrel
