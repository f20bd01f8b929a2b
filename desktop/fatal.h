// Fatal errors of zv-desktop: a broken invariant or a failed start-up step that the program cannot
// go on from. The message goes to standard error and the process ends with exit code 101.
#pragma once

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace zv::desktop {

inline constexpr int kExitFatal = 101;

[[noreturn]] void fatal(std::string_view message);

// Starts a thread running `f`. A thread the system cannot start is fatal.
template <class F>
std::thread spawn_thread(F&& f) {
  try {
    return std::thread(std::forward<F>(f));
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

}  // namespace zv::desktop
