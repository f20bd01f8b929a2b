// The daemon and the sync subcommands of zv-sync.
#pragma once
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

// A pass at once, then one every five minutes until SIGINT or SIGTERM; the first failed pass ends
// it with that failure.
std::expected<void, SyncError> run_daemon(const client::ZvClient& client,
                                          const PassOptions& options, const SyncEngine& engine);
// One synchronisation: the simple road (pull per host or from all, then push, one report) unless
// one of the pass options is given.
std::expected<void, SyncError> run_sync_command(
    const client::ZvClient& client, const std::optional<std::vector<std::string>>& hosts,
    const PassOptions& options, const SyncEngine& engine);

}  // namespace zv::sync
