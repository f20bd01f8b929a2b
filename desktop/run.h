// The run function of zv-desktop: logging, then one of the run modes. This build runs the daemon
// mode (REST server and module manager, no tray or windows); the windowed and mini modes need the
// desktop shell, which it does not have.
#pragma once

namespace zv::desktop {

inline constexpr int kExitFailure = 1;

// Runs the mode the stored command line asks for; returns the process's exit code.
int run();

}  // namespace zv::desktop
