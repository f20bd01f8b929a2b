// The command line of zv-notify: top-level options, then at most one subcommand (start, checkin,
// checkin-detailed, help). No subcommand runs the service, as start does.
#pragma once

#include "cli/command_line.h"
#include "notify/dispatch.h"

namespace zv::notify {

// The parsed command line, or how the process ends after help, version or an error.
using CliOutcome = cli::CliOutcome<Cli>;
CliOutcome parse_command_line(int argc, const char* const* argv);

}  // namespace zv::notify
