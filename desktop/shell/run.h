// The run function of zv-desktop: logging, then one of the run modes: daemon (REST server and
// module manager, no tray or windows), mini (server, modules and a tray, no webview) or windowed
// (the default).
#pragma once

namespace zv::desktop {

// Runs the mode the stored command line asks for; returns the process's exit code.
int run();

}  // namespace zv::desktop
