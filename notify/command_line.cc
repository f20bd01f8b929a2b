/*
 * Declares the options and subcommands of the program with CLI11, runs the parse and turns the
 * outcome into a `Cli` value or an early exit. CLI11 writes into the bound variables during the
 * parse, so these have to outlive it, and they are read only once `parse_or_exit` has returned
 * without an exit. Which subcommand ran is then asked of the subcommand objects themselves.
 */
#include "notify/command_line.h"

#include <CLI/CLI.hpp>

#include "cli/port_option.h"

namespace zv::notify {

CliOutcome parse_command_line(int argc, const char* const* argv) {
  CLI::App app{
      "Zorvek notification service\n\n"
      "Provides desktop notifications for time tracking data from Zorvek.\n"
      "Use --output-only to print notifications to stdout instead of showing desktop "
      "notifications (useful for scripting or integration with other tools(zv-desktop)).",
      "zv-notify"};
  app.set_version_flag("-V,--version", "0.2.0");
  Cli args;
  std::string config;
  app.add_flag("-v,--verbose", args.verbose, "Verbose logging");
  app.add_option("-c,--config", config, "Path to custom configuration file")->option_text("CONFIG");
  app.add_flag("--testing", args.testing, "Testing mode (port 5666)");
  cli::add_port_option(app, args.port, "Port to connect to Zorvek server");
  app.add_flag("-o,--output-only", args.output_only,
               "Only print JSON to stdout, no desktop notifications");
  auto* start = app.add_subcommand(
      "start",
      "Start the notification service (use --output-only to print notifications instead of "
      "showing them)");
  // Each checkin subcommand has its own `--testing` flag, kept apart from the top-level
  // `args.testing`: `checkin --testing` sets the command's flag and leaves the top-level one
  // false.
  bool checkin_testing = false;
  bool detailed_testing = false;
  auto* checkin = app.add_subcommand(
      "checkin",
      "Send a summary notification (use --output-only to print to stdout instead of showing "
      "notification)");
  checkin->add_flag("--testing", checkin_testing, "Testing mode");
  auto* detailed = app.add_subcommand(
      "checkin-detailed",
      "Send a detailed summary with all category levels (parent and leaf categories)");
  detailed->add_flag("--testing", detailed_testing, "Testing mode");
  cli::add_help_subcommand(app);
  // Zero subcommands is valid and leaves `args.command` unset; two in one call are an error.
  app.require_subcommand(0, 1);
  if (auto exit = cli::parse_or_exit(app, argc, argv, "zv-notify [OPTIONS] [COMMAND]")) {
    return *exit;
  }
  // The count tells an option given with an empty value from one not given at all, so an explicit
  // empty path still reaches `args.config` instead of selecting the default.
  if (!config.empty() || app.count("--config") > 0) args.config = config;
  if (start->parsed()) args.command = CliCommand{CliCommandKind::kStart};
  if (checkin->parsed()) {
    args.command = CliCommand{CliCommandKind::kCheckin, checkin_testing};
  }
  if (detailed->parsed()) {
    args.command = CliCommand{CliCommandKind::kCheckinDetailed, detailed_testing};
  }

  return args;
}

}  // namespace zv::notify
