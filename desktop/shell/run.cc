/*
 * Prepares logging, then hands the process to one run mode, whose result becomes the exit code.
 * Failures in the logging set-up go to stderr and do not stop the start.
 */
#include "desktop/shell/run.h"

#include <cstdio>
#include <string>

#include "desktop/lifecycle/daemon.h"
#include "desktop/shell/mini.h"
#include "desktop/shell/windowed.h"
#include "desktop/startup/cli.h"
#include "desktop/startup/logging.h"
#include "desktop/startup/run_state.h"
#include "platform/env.h"

namespace zv::desktop {
namespace {

void print_error(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

int run() {
  if (auto rotated = rotate_log(); !rotated) {
    print_error("Failed to rotate log: " + rotated.error().message());
  }
  const CliArgs& args = get_cli_args();
  // Set before setup_logging, so that the variable is in place when logging starts.
  if (args.verbose) zv::platform::set_env("ZV_DEBUG", "1");
  if (auto logging = setup_logging(); !logging) {
    print_error("Failed to initialize logging: " + logging.error().text());
  }
  // Daemon is tested first, so it wins when both flags are given.
  if (args.daemon) return run_daemon(args);
  if (args.mini) {
    set_mini_mode();
    return run_mini(args);
  }
  return run_windowed(args);
}

}  // namespace zv::desktop
