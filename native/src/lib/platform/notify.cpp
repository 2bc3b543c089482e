/*
 * Notifier and its listeners share one NotifierCore: a mutex, a condition variable and a list of
 * per-listener slots. A listener adds its slot when created and erases it when destroyed.
 * notify_waiters marks each unfired slot fired, wakes blocked waits, then runs the collected
 * wakers.
 */
#include "platform/notify.h"

#include <condition_variable>

namespace zandrel {

struct NotifyListener::Slot {
  bool fired = false;
  std::function<void()> waker;
};

struct NotifierCore {
  std::mutex mutex;
  std::condition_variable cv;
  std::list<std::shared_ptr<NotifyListener::Slot>> slots;
};

Notifier::Notifier() : core_(std::make_shared<NotifierCore>()) {}

void Notifier::notify_waiters() {
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(core_->mutex);
    for (auto& slot : core_->slots) {
      // Skipping fired slots means each waker runs at most once.
      if (slot->fired) continue;
      slot->fired = true;
      if (slot->waker) wakers.push_back(std::move(slot->waker));
    }
  }
  core_->cv.notify_all();
  // Wakers run after the lock is released, so one that took the non-recursive mutex again would
  // not block.
  for (auto& w : wakers) w();
}

std::unique_ptr<NotifyListener> Notifier::listen() {
  return std::unique_ptr<NotifyListener>(new NotifyListener(core_));
}

NotifyListener::NotifyListener(std::shared_ptr<NotifierCore> core) : core_(std::move(core)) {
  std::lock_guard lock(core_->mutex);
  // The iterator stays valid while other listeners' slots are erased, because std::list erase
  // leaves other iterators intact.
  slot_ = core_->slots.insert(core_->slots.end(), std::make_shared<Slot>());
}

NotifyListener::~NotifyListener() {
  std::lock_guard lock(core_->mutex);
  core_->slots.erase(slot_);
}

bool NotifyListener::notified() const {
  std::lock_guard lock(core_->mutex);
  return (*slot_)->fired;
}

void NotifyListener::on_notify(std::function<void()> waker) {
  {
    std::lock_guard lock(core_->mutex);
    // Checked under the lock: a concurrent notify_waiters either collects the stored waker or has
    // already fired the slot, so the waker runs here.
    if (!(*slot_)->fired) {
      (*slot_)->waker = std::move(waker);
      return;
    }
  }
  waker();
}

void NotifyListener::wait() {
  std::unique_lock lock(core_->mutex);
  core_->cv.wait(lock, [this] { return (*slot_)->fired; });
}

}  // namespace zandrel
