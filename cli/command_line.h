// What the command lines of zv-desktop, zv-sync and zv-notify share. Each program defines its
// options on a CLI::App and parses through parse_or_exit, which ends the same way for all three:
// -h, --help, the help subcommand, -V and --version print to standard output with exit code 0; a
// rejected command line prints the parser's message, the usage line and a hint to use --help to
// standard error with exit code 2.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace CLI {
class App;
}

namespace zv::cli {

inline constexpr int kExitUsage = 2;

// How parsing ends the process instead of running it: with `exit_code`, after `out` was written
// to standard output and `err` to standard error.
struct CliExit {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// The one result of a program's command-line parse: the parsed record, or how the process ends.
template <typename Args>
using CliOutcome = std::variant<Args, CliExit>;

// Adds the "help" subcommand: with no name it prints the program's help, with the name of a
// subcommand that subcommand's help.
void add_help_subcommand(CLI::App& app);

// Parses argv into the variables bound to `app`. Nothing when the program goes on; otherwise how
// it ends. `usage` is the usage line's text after "Usage: " ("zv-sync [OPTIONS] [COMMAND]");
// `before_help` runs when -h or --help was given, before the help text is made. An option that
// may be given once and was given twice is reported as "the argument '{option}' cannot be used
// multiple times".
std::optional<CliExit> parse_or_exit(CLI::App& app, int argc, const char* const* argv,
                                     std::string_view usage,
                                     const std::function<void()>& before_help = {});

// A rejected command line as the parser reports it: `message`, the usage line and the hint.
CliExit usage_error(std::string_view message, std::string_view usage);

// Writes `exit`'s texts to standard output and standard error and gives its exit code.
int print_exit(const CliExit& exit);

}  // namespace zv::cli
