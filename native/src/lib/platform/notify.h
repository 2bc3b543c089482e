#pragma once
// A notification that wakes every waiter. A listener sees every wake-all made after it was
// created, also one made before it starts to wait; nothing is stored for listeners made later.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace zandrel {

class Notifier;

class NotifyListener {
 public:
  ~NotifyListener();
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  // True once a wake-all happened after this listener was created.
  bool notified() const;
  // Calls `waker` (once) at the first wake-all after the listener's creation, at once when one
  // already happened. Used to break an event wait (for example curl_multi_wakeup).
  void on_notify(std::function<void()> waker);
  // Blocks until notified.
  void wait();

  struct Slot;

 private:
  friend class Notifier;
  NotifyListener(std::shared_ptr<struct NotifierCore> core);
  std::shared_ptr<struct NotifierCore> core_;
  std::list<std::shared_ptr<Slot>>::iterator slot_;
};

class Notifier {
 public:
  Notifier();
  // Wakes every listener that exists at this moment.
  void notify_waiters();
  std::unique_ptr<NotifyListener> listen();

 private:
  std::shared_ptr<struct NotifierCore> core_;
};

}  // namespace zandrel
