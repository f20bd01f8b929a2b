/*
 * Lists buckets from three kinds of store through one function: the local server, the own staging
 * database and each peer database that opens. list_buckets needs the sync folder and the server's
 * device id before it can open the staging store and look for peers. It opens all peers before it
 * logs any bucket, and returns the first error it meets.
 */
#include "sync/list_command.h"

#include <optional>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "sync/client_access.h"
#include "sync/datastore_access.h"
#include "sync/paths.h"
#include "sync/remote_db.h"
#include "sync/sync_databases.h"

namespace zv::sync {

std::expected<void, SyncError> log_store_buckets(const AccessMethod& store) {
  auto log = platform::logger("zv_sync::sync");
  auto buckets = store.get_buckets();
  if (!buckets) return std::unexpected(buckets.error());
  log->info("Buckets in {}:", store.fmt());
  for (const auto& [id, bucket] : *buckets) {
    log->info(" - {}", id);
    // The count is a further request for each bucket, so it is made only when its line would be
    // written. With info disabled, a failing count therefore cannot end the listing.
    if (log->should_log(spdlog::level::info)) {
      auto count = store.get_event_count(id);
      if (!count) return std::unexpected(count.error());
      log->info("   eventcount: {}", *count);
    }
  }
  return {};
}

std::expected<void, SyncError> list_buckets(const client::blocking::ZvClient& client,
                                            const SyncDirFinder& get_sync_dir) {
  auto log = platform::logger("zv_sync::sync");
  auto sync_dir = get_sync_dir();
  if (!sync_dir) return std::unexpected(std::string("Could not get sync dir"));
  auto info = client.get_info();
  if (!info) return std::unexpected(info.error().text());
  auto own = create_staging_datastore(*sync_dir, info->device_id);
  if (!own) return std::unexpected(own.error());
  // Every store is closed on the way out, so that no worker finds its channel dropped.
  std::vector<datastore::Datastore> peers;
  auto close_all = [&] {
    for (auto& peer : peers) (void)peer.close();
    (void)own->close();
  };
  auto found = discover_peers(*sync_dir, info->device_id, std::nullopt);
  if (!found) {
    close_all();
    return std::unexpected(found.error().message());
  }
  const std::vector<std::filesystem::path> paths = copy_remote_db_paths(found->kept);
  log->info("Found remotes: {}", path_debug_list(paths));

  for (const auto& path : paths) {
    PeerOpenResult opened = open_peer_datastore(path);
    // A result that is neither opened nor failed adds no store, and the loop goes on with the next
    // path.
    if (auto* ok = std::get_if<PeerOpened>(&opened)) {
      peers.push_back(std::move(ok->store));
    } else if (auto* failed = std::get_if<PeerFailed>(&opened)) {
      close_all();
      return std::unexpected(failed->message);
    }
  }
  auto listed = log_store_buckets(ClientAccess(client));
  // After a failure the remaining stores are skipped without an early return, so close_all still
  // runs and the first error is kept.
  if (listed) listed = log_store_buckets(DatastoreAccess(*own));
  for (const auto& peer : peers) {
    if (listed) listed = log_store_buckets(DatastoreAccess(peer));
  }
  close_all();
  return listed;
}

}  // namespace zv::sync
