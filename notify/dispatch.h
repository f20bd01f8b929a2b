// The command line of zv-notify as parsed, the server port of each mode, and the dispatch that
// runs one mode: the service (start, also with no subcommand) or a one-shot check-in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "notify/intake.h"
#include "notify/notify_error.h"

namespace zv::notify {

enum class CliCommandKind { kStart, kCheckin, kCheckinDetailed };

struct CliCommand {
  CliCommandKind kind = CliCommandKind::kStart;
  bool testing = false;  // the check-in subcommands' own --testing
};

struct Cli {
  bool verbose = false;
  std::optional<std::filesystem::path> config;
  bool testing = false;
  std::optional<uint16_t> port;
  bool output_only = false;
  std::optional<CliCommand> command;
};

uint16_t effective_port(const Cli& cli);

// The detailed check-in body: up to ten paths of every level, largest first.
std::expected<void, NotifyError> send_detailed_checkin();

std::expected<void, NotifyError> dispatch_command(const Cli& cli,
                                                  const IntakeServerFactory& intake);

}  // namespace zv::notify
