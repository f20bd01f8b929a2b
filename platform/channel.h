// Channels between threads: the event store's callers and its worker, the module manager and
// the threads that report to it.
//
// make_channel<T>() gives an unbounded multi-producer, single-consumer queue: Sender<T> is
// copyable and may be used from any number of threads; sending never waits. Receiver<T> is
// move-only and owned by one thread. When every Sender is gone, recv() drains what is queued and
// then reports the end; when the Receiver is gone, send() fails and everything still queued is
// dropped (so reply slots inside queued messages close).
//
// make_oneshot<T>() gives a one-message reply slot: the sender delivers at most one value, the
// receiver waits for it. Each side sees when the other is gone without a message.
//
// Each wait may first spin and then yield the CPU for a while before it sleeps, by the WaitBudget
// given when the channel is made (none by default). A store request is answered in a few
// microseconds, and waking a sleeping thread costs the waker more than that, which would otherwise
// be paid on the worker thread for every reply; a channel that carries rarer messages need not
// spin.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace zv::platform {

// How long a wait spins on the CPU, then how long it keeps yielding the CPU to other threads,
// before it sleeps. Zero for both: it sleeps at once.
struct WaitBudget {
  std::chrono::microseconds spin{0};
  std::chrono::microseconds yield{0};
};

namespace channel_detail {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits until `ready()` holds or the budgets are spent; true when it holds.
template <class Ready>
bool spin_until(const WaitBudget& budget, Ready ready) {
  if (ready()) return true;
  if (budget.spin.count() <= 0 && budget.yield.count() <= 0) return false;
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    for (int i = 0; i < 64; ++i) {
      cpu_relax();
      if (ready()) return true;
    }
    if (std::chrono::steady_clock::now() - start >= budget.spin) break;
  }
  // A spinning thread must not keep the thread it waits for off the CPU.
  while (true) {
    std::this_thread::yield();
    if (ready()) return true;
    if (std::chrono::steady_clock::now() - start >= budget.yield) return false;
  }
}

template <class T>
struct QueueState {
  explicit QueueState(WaitBudget wait) : receiver_wait(wait) {}
  const WaitBudget receiver_wait;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // What a spinning receiver reads without the lock: queue length, senders, liveness.
  std::atomic<std::size_t> queued{0};
  std::atomic<bool> ended{false};
};

template <class T>
struct OneshotState {
  explicit OneshotState(WaitBudget wait) : reply_wait(wait) {}
  const WaitBudget reply_wait;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  // Set once the sender has delivered or gone: what a spinning receiver reads without the lock.
  std::atomic<bool> settled{false};
};

}  // namespace channel_detail

template <class T>
class Sender;
template <class T>
class Receiver;

// `receiver_wait`: how the receiver waits for a message before it sleeps.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(WaitBudget receiver_wait = {});

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { acquire(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value`. False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    std::unique_lock lock(state_->mu);
    if (!state_->receiver_alive) {
      lock.unlock();
      return false;
    }
    state_->queue.push_back(std::move(value));
    state_->queued.fetch_add(1, std::memory_order_release);
    lock.unlock();
    state_->cv.notify_one();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(WaitBudget);

  explicit Sender(std::shared_ptr<channel_detail::QueueState<T>> state) : state_(std::move(state)) {
    acquire();
  }

  void acquire() {
    std::lock_guard lock(state_->mu);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mu);
      last = --state_->senders == 0;
      if (last) state_->ended.store(true, std::memory_order_release);
    }
    if (last) state_->cv.notify_all();
  }

  std::shared_ptr<channel_detail::QueueState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
      taken_ = std::move(other.taken_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Ends the channel at once: later sends fail and what is still queued is dropped.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_alive = false;
      state_->ended.store(true, std::memory_order_release);
      state_->queued.store(0, std::memory_order_relaxed);
      dropped.swap(state_->queue);
    }
    // `dropped` and the taken messages are destroyed here, outside the lock.
    taken_.clear();
  }

  // Waits for the next message without a time limit. Nothing once the queue is empty and every
  // sender is gone.
  std::optional<T> recv() {
    if (taken_.empty()) {
      channel_detail::spin_until(state_->receiver_wait, [this] {
        return state_->queued.load(std::memory_order_acquire) != 0 ||
               state_->ended.load(std::memory_order_acquire);
      });
      // Everything queued is taken at once: one lock for a burst of messages, so the senders
      // contend less with the receiver.
      std::unique_lock lock(state_->mu);
      state_->cv.wait(lock, [this] {
        return !state_->queue.empty() || state_->senders == 0 || !state_->receiver_alive;
      });
      if (state_->queue.empty()) return std::nullopt;
      taken_.swap(state_->queue);
      state_->queued.store(0, std::memory_order_relaxed);
    }
    T value = std::move(taken_.front());
    taken_.pop_front();
    return value;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(WaitBudget);

  explicit Receiver(std::shared_ptr<channel_detail::QueueState<T>> state)
      : state_(std::move(state)) {}

  std::shared_ptr<channel_detail::QueueState<T>> state_;
  // Messages taken from the queue and not yet handed out; dropped like queued ones on close.
  std::deque<T> taken_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(WaitBudget receiver_wait) {
  auto state = std::make_shared<channel_detail::QueueState<T>>(receiver_wait);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;

// `reply_wait`: how the receiver waits for the reply before it sleeps.
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot(WaitBudget reply_wait = {});

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { close(); }

  // Delivers the one reply and gives up the slot. False when the receiver is gone or a reply was
  // already sent.
  bool send(T value) {
    if (!state_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(state_->mu);
      if (state_->receiver_alive && !state_->value) {
        state_->value.emplace(std::move(value));
        delivered = true;
      }
      state_->sender_alive = false;
      state_->settled.store(true, std::memory_order_release);
    }
    state_->cv.notify_all();
    state_.reset();
    return delivered;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot(WaitBudget);

  explicit OneshotSender(std::shared_ptr<channel_detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->sender_alive = false;
      state_->settled.store(true, std::memory_order_release);
    }
    state_->cv.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { close(); }

  // Waits for the reply without a time limit. Nothing when the sender went away without one.
  std::optional<T> recv() {
    channel_detail::spin_until(state_->reply_wait,
                               [this] { return state_->settled.load(std::memory_order_acquire); });
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [this] { return state_->value.has_value() || !state_->sender_alive; });
    if (!state_->value) return std::nullopt;
    std::optional<T> value = std::move(state_->value);
    state_->value.reset();
    return value;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot(WaitBudget);

  explicit OneshotReceiver(std::shared_ptr<channel_detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    state_->receiver_alive = false;
  }

  std::shared_ptr<channel_detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot(WaitBudget reply_wait) {
  auto state = std::make_shared<channel_detail::OneshotState<T>>(reply_wait);
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace zv::platform
