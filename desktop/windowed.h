// The windowed run mode: one instance per profile (a second launch brings the first one's window
// forward and ends), the application context built on a thread with a large stack, then the GTK
// shell's event loop with the windowed set-up inside it. Returns the exit code.
#pragma once

#include "desktop/cli.h"

namespace zv::desktop {

int run_windowed(const CliArgs& args);

}  // namespace zv::desktop
