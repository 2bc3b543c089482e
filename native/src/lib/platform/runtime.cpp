/*
 * Runs spawned tasks on detached threads that share one mutex-guarded queue. Core workers wait
 * forever, while extra workers start whenever queued tasks outnumber idle ones and end after ten
 * idle seconds. idle_ counts waiting workers and threads_ counts live ones, and both change only
 * under the lock.
 */
#include "platform/runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zandrel {
namespace {

class Pool {
 public:
  // hardware_concurrency may report 0; max then keeps one core worker.
  Pool() : core_(std::max(1u, std::thread::hardware_concurrency())) {
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < core_; ++i) start_worker(true);
  }

  void spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (queue_.size() > idle_) start_worker(false);  // every queued task needs a free worker
    wake_.notify_one();
  }

 private:
  // Called with the lock held.
  void start_worker(bool core) {
    ++threads_;
    std::thread([this, core] { work(core); }).detach();
  }

  void work(bool core) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      // With a predicate, wait_for answers false only when ten seconds pass with the queue still
      // empty, which ends a non-core worker.
      bool got = core ? (wake_.wait(lock, [this] { return !queue_.empty(); }), true)
                      : wake_.wait_for(lock, std::chrono::seconds(10), [this] { return !queue_.empty(); });
      --idle_;
      if (!got) break;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
    --threads_;
  }

  unsigned core_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  unsigned idle_ = 0;
  unsigned threads_ = 0;
};

}  // namespace

void spawn_task(std::function<void()> task) {
  static Pool* pool = new Pool();  // never torn down: work in flight is abandoned at exit
  pool->spawn(std::move(task));
}

}  // namespace zandrel
