// The daemon and the sync subcommands of zv-sync.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sync/program/engine_seam.h"
#include "sync/sync_error.h"

namespace zv::sync {

// The options that daemon and sync share.
struct PassOptions {
  std::optional<models::DateTime> start_date;
  std::optional<std::vector<std::string>> buckets;
  std::optional<SyncMode> mode;
  std::optional<std::filesystem::path> sync_db;
};

// True when `path`, lexically normalised, lies below `folder` by whole components. Links are
// not resolved.
bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// A pass at once, then one every five minutes until SIGINT or SIGTERM. A failed pass is logged and
// the next one follows as usual. Without `options.mode` the mode comes from the configuration
// file, read again before every pass (a file that cannot be read then keeps the mode before); only
// a file that cannot be read at the start ends the daemon. `interval` is the wait between passes
// (five minutes; tests shorten it).
inline constexpr std::chrono::milliseconds kDaemonInterval = std::chrono::minutes(5);
std::expected<void, SyncError> run_daemon(const client::ZvClient& client,
                                          const PassOptions& options, const SyncEngine& engine,
                                          std::chrono::milliseconds interval = kDaemonInterval);
// One synchronisation: the simple road (pull per host or from all, then push, one report) unless
// one of the pass options is given.
std::expected<void, SyncError> run_sync_command(
    const client::ZvClient& client, const std::optional<std::vector<std::string>>& hosts,
    const PassOptions& options, const SyncEngine& engine);

}  // namespace zv::sync
