// The windowed run mode: one instance per profile (a second launch brings the first one's window
// forward and ends), the application context built on a thread with a large stack, then the GTK
// shell's event loop with the windowed set-up inside it. Returns the exit code.
#pragma once

#include "desktop/config/cli.h"

namespace zv::desktop {

int run_windowed(const CliArgs& args);

// "Restart Now" after an update: the file now at the program's path (the update installed there)
// starts with the same arguments in place of this process. A failure is fatal.
[[noreturn]] void restart_into_installed_program();

}  // namespace zv::desktop
