// A process-wide value that is set at most once and read from any thread afterwards: unset at
// start, set by the start-up, never replaced. Reading is one atomic load; a waiter blocks until
// the value is there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zv::platform {

template <class T>
class SetOnce {
 public:
  // Stores `value` when unset and wakes the waiters; false (the value dropped) when set already.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::make_unique<T>(std::move(value));
    pointer_.store(value_.get(), std::memory_order_release);
    set_.notify_all();
    return true;
  }

  // The value, or null while unset.
  const T* get() const { return pointer_.load(std::memory_order_acquire); }

  // Blocks until the value is set.
  const T& wait() const {
    std::unique_lock lock(mutex_);
    set_.wait(lock, [this] { return value_ != nullptr; });
    return *value_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable set_;
  std::unique_ptr<T> value_;
  std::atomic<const T*> pointer_{nullptr};
};

}  // namespace zv::platform
