// The run function of zv-desktop: logging, then one of the run modes: daemon (REST server and
// module manager, no tray or windows) or windowed (the default); the mini mode is not built yet.
#pragma once

namespace zv::desktop {

inline constexpr int kExitFailure = 1;

// Runs the mode the stored command line asks for; returns the process's exit code.
int run();

}  // namespace zv::desktop
