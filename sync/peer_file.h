// The access method over another device's database file, which that device or a file-sync tool
// may write while this one reads it. The file is opened read-only and immutable, so nothing is
// locked or written and nobody is held up; but the engine then sees no write that another process
// makes. This adapter sees them: after every read it compares the file with its identity at open
// (platform::FileIdentity), and a read after which the file is not as it was opened fails, however
// it ended, and is told apart (changed_while_read) from a read that met a damaged file. Every
// failure names the file. Writes are never made to a peer's file; they go to the store unchanged
// (and fail there).
#pragma once

#include "sync/access_method.h"
#include "sync/datastore_access.h"
#include "sync/list_conversions.h"
#include "sync/sync_databases.h"

namespace zv::sync {

class PeerFileAccess final : public AccessMethod {
 public:
  // `peer` must outlive this adapter; read_again() replaces its store and identity.
  explicit PeerFileAccess(OpenedPeer& peer, PeerQuiet wait = {}) : peer_(peer), wait_(wait) {}

  std::string fmt() const override { return "Datastore()"; }
  std::expected<models::BucketMap, SyncError> get_buckets() const override;
  std::expected<models::Bucket, datastore::DatastoreError> get_bucket(
      const std::string& bucket_id) const override;
  std::expected<void, datastore::DatastoreError> create_bucket(
      const models::Bucket& bucket) const override;
  std::expected<std::vector<models::Event>, SyncError> get_events(
      const std::string& bucket_id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const override;
  std::expected<std::optional<std::vector<models::Event>>, SyncError> get_event_times(
      const std::string& bucket_id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const override;
  std::expected<void, SyncError> insert_events(const std::string& bucket_id,
                                               std::vector<models::Event> events) const override;
  std::expected<std::int64_t, SyncError> get_event_count(
      const std::string& bucket_id) const override;
  std::expected<void, SyncError> heartbeat(const std::string& bucket_id, models::Event event,
                                           double pulsetime) const override;
  std::expected<void, SyncError> delete_events(const std::string& bucket_id,
                                               std::vector<std::int64_t> event_ids) const override;
  std::expected<void, SyncError> check_event_indexes(
      const std::string& bucket_id, std::optional<models::DateTime> from) const override;

  bool changed_while_read() const override { return changed_; }
  // Opens the file again (open_peer_datastore) and reads from that store from now on; false, with
  // the old store kept, when that does not give an open store.
  bool read_again() const override;

  // "{path} changed while it was read (its device or a file-sync tool is writing it)".
  std::string changed_text() const;

 private:
  // The read's result when the file is still as it was opened; else the change.
  template <class T>
  std::expected<T, SyncError> checked(std::expected<T, SyncError> result) const;
  DatastoreAccess store() const { return DatastoreAccess(peer_.store); }

  OpenedPeer& peer_;
  PeerQuiet wait_;
  mutable bool changed_ = false;
};

}  // namespace zv::sync
