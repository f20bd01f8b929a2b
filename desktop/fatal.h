// Fatal errors of zv-desktop: a broken invariant or a failed start-up step that the program cannot
// go on from. The message goes to standard error and the process ends with exit code 101.
#pragma once

#include <string_view>

namespace zv::desktop {

inline constexpr int kExitFatal = 101;

[[noreturn]] void fatal(std::string_view message);

}  // namespace zv::desktop
