// The one way out of a callback that the toolkit's C code calls: an exception must not unwind
// through the toolkit's frames, so one that escapes the program's handler is a fatal error, told
// on standard error with where it happened, and the process ends with exit code 101.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/panic.h"

namespace zv::desktop {

template <class F>
auto run_guarded(std::string_view where, F&& f) noexcept -> decltype(f()) {
  try {
    return std::forward<F>(f)();
  } catch (const std::exception& e) {
    zv::platform::fatal_error("Unexpected error in " + std::string(where) + ": " + e.what());
  } catch (...) {
    zv::platform::fatal_error("Unexpected error in " + std::string(where));
  }
}

}  // namespace zv::desktop
