// The one way the programs start a thread. The thread's body runs inside a guard: an exception
// that escapes it is logged as an error of the given log target and ends that thread alone, never
// the process. When the system cannot start a thread the caller gets the failure ("failed to spawn
// thread") and decides; the body has not run then.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/error_text.h"

namespace zv::platform {

// Runs `body`, logging what escapes it as an error of `log_target`.
void run_guarded(const std::string& log_target, const std::function<void()>& body);

// The text of a thread that could not start.
inline constexpr const char* kThreadStartFailure = "failed to spawn thread";

// Starts `body` (moved into the thread) on a new thread under the guard.
template <class F>
std::expected<std::thread, PlatformError> start_thread(std::string log_target, F&& body) {
  try {
    return std::thread([target = std::move(log_target), body = std::forward<F>(body)]() mutable {
      run_guarded(target, [&] { body(); });
    });
  } catch (const std::system_error&) {
    return std::unexpected(kThreadStartFailure);
  }
}

// start_thread for a thread nobody joins.
template <class F>
std::expected<void, PlatformError> start_detached_thread(std::string log_target, F&& body) {
  auto thread = start_thread(std::move(log_target), std::forward<F>(body));
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  return {};
}

}  // namespace zv::platform
