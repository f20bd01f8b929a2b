// zv-desktop: parses the command line, settles the profile, starts logging and runs one of the
// three modes: daemon (REST server and module manager, no tray or windows), mini (server, modules
// and a tray, no webview) or windowed (the default).
#include <cstdio>
#include <string>
#include <variant>

#include "desktop/config/cli.h"
#include "desktop/config/logging.h"
#include "desktop/daemon/daemon.h"
#include "desktop/mini/mini.h"
#include "desktop/windowed/windowed.h"
#include "platform/env.h"
#include "platform/exec_self.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace {

using namespace zv::desktop;

void print_error(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Runs the mode the stored command line asks for; returns the process's exit code.
int run() {
  if (auto rotated = rotate_log(); !rotated) {
    print_error("Failed to rotate log: " + rotated.error().message());
  }
  const CliArgs& args = get_cli_args();
  if (args.verbose) zv::platform::set_env("ZV_DEBUG", "1");
  if (auto logging = setup_logging(); !logging) {
    print_error("Failed to initialize logging: " + logging.error().text());
  }
  if (args.daemon) return run_daemon(args);
  if (args.mini) return run_mini(args);
  return run_windowed(args);
}

}  // namespace

int main(int argc, char** argv) {
  // Before an update can put another file at the program's path: a restart starts that file.
  zv::platform::remember_program(argc, argv);
  // A reader that goes away (standard output piped into a program that ended, a client that hung
  // up) fails that one write; it must not end the program before the store's final commit.
  // Module programs get the default back when they start.
  zv::platform::ignore_broken_pipe();
  // Before any thread exists, so that only the thread that waits for them sees these signals.
  zv::platform::block_termination_signals();
  CliOutcome outcome = parse_command_line(argc, argv);
  if (auto* exit = std::get_if<CliExit>(&outcome)) return zv::cli::print_exit(*exit);
  CliArgs args = std::get<CliArgs>(std::move(outcome));
  set_profile_env(args.profile);
  set_cli_args(std::move(args));
  // Still before any thread: what the modules start ends with this program, however it ends.
  zv::platform::start_process_guard();
  return run();
}
