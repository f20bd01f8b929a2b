// The command line of zv-sync: options of the program itself (before the subcommand only), then at
// most one subcommand, daemon, sync, list or status, with options of its own.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "sync/program/commands.h"
#include "sync/sync_error.h"

namespace zv::sync {

struct DaemonCommand {
  PassOptions options;
};
struct SyncCommand {
  std::optional<std::vector<std::string>> host;
  PassOptions options;
};
struct ListCommand {};
struct StatusCommand {};
using Subcommand = std::variant<DaemonCommand, SyncCommand, ListCommand, StatusCommand>;

struct Opts {
  std::string host = "127.0.0.1";
  std::optional<std::uint16_t> port;
  std::optional<std::filesystem::path> config;
  std::optional<std::string> profile;
  bool testing = false;
  std::optional<std::filesystem::path> sync_dir;
  bool verbose = false;
  std::optional<Subcommand> command;
};

// Trimmed, comma-separated names; blanks and empty pieces dropped.
std::vector<std::string> parse_comma_list(std::string_view text);
// A YYYY-MM-DD day at 00:00:00 UTC.
std::expected<models::DateTime, SyncError> parse_date_arg(std::string_view text);
// The parsed command line, or how the process ends after help, version or an error.
using CliOutcome = cli::CliOutcome<Opts>;
CliOutcome parse_command_line(int argc, const char* const* argv);

}  // namespace zv::sync
