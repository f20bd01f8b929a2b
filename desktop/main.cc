// zv-desktop: parses the command line, settles the profile, and runs.
#include <variant>

#include "desktop/startup/cli.h"
#include "desktop/shell/run.h"
#include "platform/exec_self.h"
#include "platform/process.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  using namespace zv::desktop;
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
