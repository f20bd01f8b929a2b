/*
 * Both ends share one state block, whose fields are read and changed under its mutex. A send, or
 * the end of the last sender, changes the state, then wakes waiting receivers and calls the hook
 * after unlocking; the receiver turns the state into a Recv value in take_locked.
 */
#include "notify/shutdown.h"

namespace zv::notify {

ShutdownSender::ShutdownSender(std::shared_ptr<internal::ShutdownState> state)
    : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

ShutdownSender::ShutdownSender(const ShutdownSender& other) : state_(other.state_) {
  // An empty sender, default-made or moved from, has no channel to be counted in.
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

ShutdownSender::~ShutdownSender() {
  if (!state_) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(state_->mutex);
    if (--state_->senders > 0) return;
    wake = state_->on_change;
  }
  state_->cv.notify_all();
  if (wake) wake();
}

bool ShutdownSender::try_send() {
  if (!state_) return false;
  std::function<void()> wake;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->pending || !state_->receiver_alive) return false;
    state_->pending = true;
    // Copied here and called after unlocking: the queue's hook takes the queue's mutex, which next
    // holds while it asks for this one, so calling it under the lock could deadlock.
    wake = state_->on_change;
  }
  state_->cv.notify_all();
  if (wake) wake();
  return true;
}

ShutdownReceiver::~ShutdownReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  state_->on_change = nullptr;
}

// The caller must hold the mutex. A waiting message comes before disconnection, so one left by the
// last sender is still delivered.
Recv ShutdownReceiver::take_locked() {
  if (state_->pending) {
    state_->pending = false;
    return Recv::kMessage;
  }
  if (state_->senders == 0) return Recv::kDisconnected;
  return Recv::kTimeout;
}

Recv ShutdownReceiver::try_recv() {
  std::lock_guard lock(state_->mutex);
  return take_locked();
}

Recv ShutdownReceiver::recv_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait_for(lock, timeout, [&] { return state_->pending || state_->senders == 0; });
  return take_locked();
}

Recv ShutdownReceiver::recv() {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->pending || state_->senders == 0; });
  return take_locked();
}

void ShutdownReceiver::set_on_change(std::function<void()> wake) {
  std::lock_guard lock(state_->mutex);
  state_->on_change = std::move(wake);
}

std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel() {
  auto state = std::make_shared<internal::ShutdownState>();
  return {ShutdownSender(state), ShutdownReceiver(state)};
}

}  // namespace zv::notify
