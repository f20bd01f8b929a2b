// Fatal errors of zv-desktop: a broken invariant or a failed start-up step that the program cannot
// go on from ends it through platform::fatal_error, with exit code 101.
#pragma once

#include <string>
#include <thread>
#include <utility>

#include "platform/panic.h"
#include "platform/thread.h"

namespace zv::desktop {

inline constexpr int kExitFatal = 101;

// Starts a thread running `f` (platform::start_thread; what escapes `f` is logged under
// `log_target`). A thread the system cannot start is fatal.
template <class F>
std::thread spawn_thread(F&& f, std::string log_target = "zv_desktop_lib") {
  auto thread = zv::platform::start_thread(std::move(log_target), std::forward<F>(f));
  if (!thread) zv::platform::fatal_error(thread.error().text());
  return std::move(*thread);
}

}  // namespace zv::desktop
