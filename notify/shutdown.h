// The shutdown channel: room for one empty message, one per stoppable loop of the service. The
// loop owns the receiving end and looks at it between its pieces of work; a message or a channel
// whose every sending end is gone both mean stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace zv::notify {

enum class Recv { kMessage, kTimeout, kDisconnected };

namespace internal {
struct ShutdownState {
  std::mutex mutex;
  std::condition_variable cv;
  bool pending = false;
  bool receiver_alive = true;
  int senders = 0;
  std::function<void()> on_change;  // wakes a receiver that waits on something else as well
};
}  // namespace internal

class ShutdownSender {
 public:
  ShutdownSender() = default;
  explicit ShutdownSender(std::shared_ptr<internal::ShutdownState> state);
  ShutdownSender(const ShutdownSender& other);
  ShutdownSender(ShutdownSender&& other) noexcept : state_(std::move(other.state_)) {}
  ShutdownSender& operator=(ShutdownSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ShutdownSender();

  // Puts the message without waiting; false when one is already waiting or the receiver is gone.
  bool try_send();

 private:
  std::shared_ptr<internal::ShutdownState> state_;
};

class ShutdownReceiver {
 public:
  ShutdownReceiver() = default;
  explicit ShutdownReceiver(std::shared_ptr<internal::ShutdownState> state)
      : state_(std::move(state)) {}
  ShutdownReceiver(ShutdownReceiver&&) noexcept = default;
  ShutdownReceiver& operator=(ShutdownReceiver&&) noexcept = default;
  ~ShutdownReceiver();

  Recv try_recv();
  Recv recv_for(std::chrono::nanoseconds timeout);
  Recv recv();  // waits without a time-out
  // Called (outside the channel's lock) whenever a message arrives or the last sender goes.
  void set_on_change(std::function<void()> wake);

 private:
  Recv take_locked();
  std::shared_ptr<internal::ShutdownState> state_;
};

std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel();

}  // namespace zv::notify
