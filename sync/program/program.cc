/*
 * Drives one run of zv-sync and turns its failures into a line on standard error and an exit code.
 * The profile is settled first, because the log, the folders and the server config path depend on
 * it. The host then decides whether port and key may come from the local server's config, and the
 * client made from them is lent to one subcommand. The engine that does the syncing is handed in
 * by the caller.
 */
#include "sync/program/program.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/env.h"
#include "platform/log.h"
#include "platform/loopback.h"
#include "platform/panic.h"
#include "platform/signals.h"
#include "platform/utf8.h"
#include "sync/paths.h"
#include "sync/program/cli.h"
#include "sync/program/profile_dirs.h"
#include "sync/program/report_file.h"
#include "sync/program/server_config.h"
#include "sync/program/status.h"
#include "sync/program/sync_log.h"
#include "sync/sync_report.h"

namespace zv::sync {

namespace {

constexpr const char* kTarget = "zv_sync";

// Returns the exit code, so that a caller can report and leave in one statement. The text is
// printed without quotes; plain messages go through message_failure.
int run_failure(const std::string& diagnostic) {
  std::fprintf(stderr, "Error: %s\n", diagnostic.c_str());
  return 1;
}

// A plain message shows between double quotes, as its diagnostic form.
int message_failure(const std::string& message) {
  return run_failure(platform::debug_quote(message));
}

}  // namespace

std::string already_running_text(std::string_view host, std::uint16_t port,
                                 std::string_view report) {
  const std::string server = std::string(host) + ":" + std::to_string(port);
  return "AlreadyRunning: another zv-sync is running for the server " + server +
         " (usually the zv-sync module that zv-desktop starts, which syncs every 5 minutes). "
         "Only one zv-sync runs per server: stop that one first (zv-desktop's tray menu stops "
         "modules) and run this command again, or let it do the syncing and read its last pass "
         "in " +
         std::string(report) + ".";
}

std::string bracket_ipv6_host(std::string_view host) {
  std::string text(host);
  return platform::is_ipv6_address(text) ? "[" + text + "]" : text;
}

int run_zv_sync(int argc, char** argv, const SyncEngine& engine) {
  // A reader of standard output that has gone (`zv-sync daemon | head -n 1`) makes writes fail;
  // the program goes on and the log file keeps every line.
  platform::ignore_broken_pipe();
  auto parsed = parse_command_line(argc, argv);
  // The parser can end the run here, before a profile, a log file or a client exists.
  if (auto* exit = std::get_if<cli::CliExit>(&parsed)) return cli::print_exit(*exit);
  Opts opts = std::get<Opts>(std::move(parsed));

  std::optional<std::string> env_profile = platform::env_text("ZV_PROFILE");
  std::string profile = resolve_sync_profile(opts.profile, opts.testing, env_profile);
  // Must come before set_profile, since the name becomes part of folder names such as zorvek-work.
  if (auto checked = check_profile_name(profile); !checked) {
    platform::fatal_error("Invalid profile name: " + checked.error().text());
  }
  set_profile(profile);
  if (auto logged = setup_logger("zv-sync", profile, opts.verbose); !logged) {
    return message_failure(logged.error().text());
  }
  auto log = platform::logger(kTarget);
  log->info("Started zv-sync...");
  if (opts.testing && opts.profile && *opts.profile != "testing") {
    log->warn("--testing and --profile {} both given; --profile wins, using '{}'", profile,
              profile);
  }
  if (profile != "default") log->info("Running zv-sync with profile '{}'", profile);

  if (opts.sync_dir) {
    // A relative folder would change its meaning with the folder the program is started from.
    if (!opts.sync_dir->is_absolute()) return message_failure("Sync dir must be absolute");
    log->info("Using sync dir: {}", path_text(*opts.sync_dir));
    // get_sync_dir reads this variable, so it has to be set before the subcommand runs for the
    // flag to take effect.
    platform::set_env("ZV_SYNC_DIR", opts.sync_dir->string());
  }

  // Follows the resolved profile, not the flag: --profile testing alone gives 5666, and --testing
  // with --profile work gives 5600.
  bool testing = profile == "testing";
  std::uint16_t port = testing ? 5666 : 5600;
  std::optional<std::string> api_key;
  // The config file describes the server on this machine, so for another host neither its port nor
  // its key is used.
  if (platform::is_loopback_host(opts.host)) {
    auto config = read_server_config(testing, opts.config, server_config_path);
    if (!config) return message_failure(config.error().text());
    port = config->port;
    api_key = config->api_key;
    if (api_key) log->info("Using API key from server config for authentication");
  }
  // Comes last, so that the port flag beats both the default and the config file.
  if (opts.port) port = *opts.port;

  auto client =
      client::ZvClient::create(bracket_ipv6_host(opts.host), port, "zv-sync",
                               api_key ? std::optional<std::string_view>(*api_key) : std::nullopt);
  if (!client) {
    const auto& error = client.error();
    // Only a lock held by another run gets the long advice; another lock error shows its debug
    // text, and an error without a lock is quoted as a plain message.
    if (error.lock && error.lock->kind == client::SingleInstanceError::Kind::kAlreadyRunning) {
      // The advice is still given when the report path is unknown; the bare file name then stands
      // in for it.
      auto report = last_report_path();
      return run_failure(already_running_text(
          opts.host, port, report ? path_text(*report) : std::string("last-sync-report.json")));
    }
    if (error.lock) return run_failure(error.lock->debug_text());
    return message_failure(error.text());
  }

  // Without a subcommand the program runs as the daemon.
  Subcommand command = opts.command.value_or(DaemonCommand{});
  std::expected<void, SyncError> result;
  if (auto* daemon = std::get_if<DaemonCommand>(&command)) {
    result = run_daemon(*client, daemon->options, engine);
  } else if (auto* sync = std::get_if<SyncCommand>(&command)) {
    result = run_sync_command(*client, sync->host, sync->options, engine);
  } else if (std::holds_alternative<ListCommand>(command)) {
    result = engine.list_buckets(*client);
  } else {
    // Any kind not tested above ends up here, so a new subcommand needs its own branch before this
    // one.
    result = print_status(*client, opts.host, port, profile);
  }
  if (!result) return message_failure(result.error().text());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}

}  // namespace zv::sync
