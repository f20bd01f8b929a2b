#include "sync/sync_pass.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "sync/client_access.h"
#include "sync/datastore_access.h"
#include "sync/device_ids.h"
#include "sync/list_conversions.h"
#include "sync/paths.h"
#include "sync/peer_file.h"
#include "sync/pull_diagnostics.h"
#include "sync/remote_db.h"
#include "sync/sync_databases.h"

namespace zv::sync {

namespace {

std::shared_ptr<spdlog::logger> sync_log() { return platform::logger("zv_sync::sync"); }

// The candidate peers and the skipped candidates of a pass: both layouts of the folder, narrowed
// to the one database when the pass is given one.
std::expected<DedupedDbs, SyncError> find_candidates(const SyncSpec& plan,
                                                     const std::string& device_id) {
  auto found = discover_peers(plan.path, device_id, plan.path_db);
  if (!found) return std::unexpected(found.error().message());
  return std::move(*found);
}

// Why a pass narrowed to one database has no peer to pull: that database is this device's own,
// or it is not a peer database of the folder at all.
std::string not_a_peer_message(const SyncSpec& plan, const std::string& device_id) {
  const std::string db = path_text(*plan.path_db);
  if (auto named = remote_db_from_path(*plan.path_db); named && named->device_id == device_id) {
    return "Sync db " + db + " is this device's own database (device_id " + device_id +
           "); it is never pulled";
  }
  return "Sync db " + db + " is not a peer database of " + path_text(plan.path) +
         " (expected {device_id}/*.db or {hostname}/{device_id}/*.db, a regular file)";
}

// Warnings for a device id that another machine uses too: this device's id in another host's
// folder, and buckets of another host in this device's own file. `own` is that file's store when
// the pass opened it.
std::vector<std::string> shared_id_warnings(const SyncSpec& plan, const std::string& device_id,
                                            const std::string& hostname,
                                            const std::vector<RemoteDb>& own_listed,
                                            const std::optional<models::BucketMap>& local,
                                            const std::optional<datastore::Datastore>& own) {
  std::vector<std::string> warnings =
      own_id_of_other_hosts_warnings(own_listed, device_id, hostname);
  if (own && local) {
    if (auto buckets = own->get_buckets()) {
      auto foreign = buckets_of_other_hosts(file_buckets(*buckets), *local, hostname);
      if (!foreign.empty()) {
        warnings.push_back(buckets_of_other_hosts_warning(plan.path / device_id / kStagingFileName,
                                                          device_id, foreign));
      }
    }
  }
  return warnings;
}

PeerReport peer_report(const RemoteDb& remote, PeerOutcome outcome) {
  return PeerReport{
      remote.device_id, remote.hostname, path_text(remote.path), std::move(outcome), {}};
}

// The stores a pass opened, closed in order at its end.
struct OpenStores {
  std::vector<OpenedPeer> peers;
  std::optional<datastore::Datastore> own;

  // Closes the peers, then the own store; false when the own store did not close cleanly.
  bool close() {
    for (auto& peer : peers) (void)peer.store.close();
    peers.clear();
    bool own_closed = true;
    if (own) {
      own_closed = own->close().has_value();
      own.reset();
    }
    return own_closed;
  }
};

}  // namespace

std::expected<SyncReport, SyncError> sync_run(const client::blocking::ZvClient& client,
                                              const SyncSpec& plan, SyncMode mode,
                                              const ReportWriter& write_last_report) {
  auto log = sync_log();
  SyncReport report = new_sync_report(mode);
  OpenStores stores;

  // Every pass that fails stores its report, the failure among its warnings, so that the last
  // pass on record is this one. A failure before either half (no server, no staging database, no
  // folder) is told as the push's, or as the pull's in a pass that only pulls.
  enum class Half { kPull, kPush };
  auto fail = [&](Half half, std::string error) -> std::expected<SyncReport, SyncError> {
    if (half == Half::kPull) {
      add_pull_failure(report, error);
    } else {
      add_push_failure(report, error);
    }
    report.finished = models::datetime_now();
    if (write_last_report) write_last_report(report);
    stores.close();
    return std::unexpected(std::move(error));
  };
  const Half first = mode == SyncMode::Pull ? Half::kPull : Half::kPush;

  auto info = client.get_info();
  if (!info) return fail(first, info.error().text());
  const std::string device_id = info->device_id;

  if (mode == SyncMode::Pull) {
    std::error_code ec;
    std::filesystem::create_directories(plan.path, ec);
    if (ec) return fail(first, ec.message());
  } else {
    auto own = create_staging_datastore(plan.path, device_id);
    if (!own) return fail(first, own.error().text());
    stores.own = std::move(*own);
  }

  auto candidates = find_candidates(plan, device_id);
  if (!candidates) return fail(first, candidates.error().text());
  const std::vector<std::filesystem::path> peer_paths = copy_remote_db_paths(candidates->kept);
  if (!peer_paths.empty()) {
    log->info("Found {} remote db files: {}", peer_paths.size(), path_debug_list(peer_paths));
  }

  // This device's server's buckets, for the id checks; without them there are none. A pass
  // narrowed to one database leaves the rest of the folder alone.
  std::optional<models::BucketMap> local_buckets;
  if (auto listed = client.get_buckets()) local_buckets = std::move(*listed);
  if (!plan.path_db) {
    add_report_warnings(report, shared_id_warnings(plan, device_id, client.hostname(),
                                                   candidates->own, local_buckets, stores.own));
  }

  std::optional<std::string> pull_failure;
  if (mode != SyncMode::Push) {
    if (plan.path_db) {
      // One database was asked for: nothing found is an error, not an empty success. The folder's
      // other entries are not this pass's business, so no diagnostics.
      if (candidates->kept.empty() && candidates->skipped.empty()) {
        return fail(Half::kPull, not_a_peer_message(plan, device_id));
      }
    } else {
      add_report_warnings(report, report_unpulled_peers(plan.path, device_id, peer_paths));
    }
    for (const auto& skipped : candidates->skipped) {
      report.peers.push_back(peer_report(skipped.remote, PeerSkipped{skipped.reason}));
    }
    std::uint64_t open_failures = 0;
    std::optional<std::string> last_open_error;
    for (auto& remote : candidates->kept) {
      PeerOpenResult opened = open_peer_datastore(remote.path);
      if (auto* ok = std::get_if<PeerOpened>(&opened)) {
        // This device's own earlier file (under an id it no longer has) is pulled back only when
        // it holds events this device lacks, and named either way.
        const DatastoreAccess file(ok->store);
        auto buckets = file.get_buckets();
        const std::vector<FileBucket> own =
            buckets ? file_buckets(*buckets) : std::vector<FileBucket>{};
        if (local_buckets && holds_own_buckets(own, *local_buckets)) {
          const bool here = newest_events_are_here(file, ClientAccess(client), own);
          add_report_warnings(report, {own_earlier_file_warning(remote, own, !here)});
          if (here) {
            (void)ok->store.close();
            report.peers.push_back(
                peer_report(remote, PeerSkipped{own_earlier_file_reason(remote.device_id)}));
            continue;
          }
        }
        stores.peers.push_back(OpenedPeer{std::move(remote), std::move(ok->store), ok->identity});
      } else if (auto* old = std::get_if<PeerIncompatible>(&opened)) {
        report.peers.push_back(
            peer_report(remote, PeerSkipped{"incompatible database version: " + old->message}));
      } else if (auto* unready = std::get_if<PeerNotReady>(&opened)) {
        log->info("Skipping peer db for now: {}", unready->message);
        report.peers.push_back(peer_report(remote, PeerSkipped{unready->message}));
      } else {
        const std::string& message = std::get<PeerFailed>(opened).text();
        log->warn("Skipping unreadable peer db {}: {}", path_text(remote.path), message);
        ++open_failures;
        last_open_error = message;
        report.peers.push_back(peer_report(remote, PeerFailedOutcome{message}));
      }
    }
    // A peer that cannot be read never keeps this device from publishing its own events: the
    // pass fails for it only after the push.
    if (stores.peers.empty() && open_failures > 0) {
      pull_failure =
          "all " + std::to_string(open_failures) +
          " discovered peers failed to open; last error: " + last_open_error.value_or("unknown");
    }
    if (!stores.peers.empty()) {
      log->info("Found {} remote datastores: {}", stores.peers.size(),
                datastore_list_text(peer_datastore_list(stores.peers)));
    }
    log->info("Pulling...");

    const ClientAccess local(client);
    std::uint64_t attempted = 0;
    std::uint64_t succeeded = 0;
    std::optional<std::string> last_error;
    for (auto& peer : stores.peers) {
      const PeerFileAccess source(peer);
      auto synced = sync_datastores(source, local, /*push=*/false, std::nullopt, plan);
      if (source.changed_while_read()) {
        // Written while it was read, again and again: what could be read is in, the rest comes
        // with a later pass. Not a failure of this one.
        const std::string reason = source.changed_text() + "; the rest is pulled at a later pass";
        log->info("Skipping peer {} for now: {}", peer.remote.hostname, reason);
        PeerReport entry = peer_report(peer.remote, PeerSkipped{reason});
        if (synced) entry.buckets = std::move(*synced);
        report.peers.push_back(std::move(entry));
        continue;
      }
      ++attempted;
      if (synced) {
        ++succeeded;
        PeerReport entry = peer_report(peer.remote, PeerImported{});
        entry.buckets = std::move(*synced);
        report.peers.push_back(std::move(entry));
      } else {
        log->warn("Skipping peer {}: {}", peer.remote.hostname, synced.error().text());
        last_error = synced.error().text();
        report.peers.push_back(peer_report(peer.remote, PeerFailedOutcome{synced.error().text()}));
      }
    }
    if (!pull_failure && attempted > 0 && succeeded == 0) {
      pull_failure = "all " + std::to_string(attempted) +
                     " peers failed; last error: " + last_error.value_or("unknown");
    }
  }

  if (mode != SyncMode::Pull) {
    log->info("Pushing...");
    const ClientAccess local(client);
    const DatastoreAccess own(*stores.own);
    auto pushed = sync_datastores(local, own, /*push=*/true, device_id, plan);
    if (!pushed) {
      if (pull_failure) add_pull_failure(report, *pull_failure);
      return fail(Half::kPush, pushed.error().text());
    }
    report.pushed = std::move(*pushed);
  }
  if (pull_failure) return fail(Half::kPull, *pull_failure);

  if (!stores.close()) {
    return fail(Half::kPush, "Failed to close the staging database of " + path_text(plan.path));
  }
  report.finished = models::datetime_now();
  return report;
}

}  // namespace zv::sync
