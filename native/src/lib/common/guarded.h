#pragma once
// A value behind a mutex with a failure mark: when a holder ends abnormally (an exception
// unwinds through the lock), the mark is set for good and every later lock attempt fails.
#include <exception>
#include <mutex>
#include <optional>

namespace zandrel {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(other.owner_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {
      other.owner_ = nullptr;
    }
    ~Lock() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Guarded;
    Lock(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // No value when the failure mark is set (the lock is released again at once).
  std::optional<Lock> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return std::nullopt;
    return Lock(this, std::move(lock));
  }

  bool poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace zandrel
