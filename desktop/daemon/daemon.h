// Daemon mode: the REST server and the module manager, no tray and no windows, until the server
// ends (SIGINT or SIGTERM end it); the exit code is 1 when the server failed or could not start.
#pragma once

#include "desktop/config/cli.h"

namespace zv::desktop {

int run_daemon(const CliArgs& args);

}  // namespace zv::desktop
