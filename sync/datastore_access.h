// The access method over a database file's event store. Failures of the text-returning operations
// are the debug form of the store's error; every write is followed at once by a forced commit, so
// its rows are in the file when the operation returns, and a failed commit fails the write. Events
// are read as stored, not cut to the asked window, so a transfer never copies a shortened event.
#pragma once

#include "datastore/datastore.h"
#include "sync/access_method.h"
#include "sync/sync_error.h"

namespace zv::sync {

class DatastoreAccess : public AccessMethod {
 public:
  // `store` must outlive this adapter.
  explicit DatastoreAccess(const datastore::Datastore& store) : store_(store) {}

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

 protected:
  // What every read of events, counts or the bucket list tells its caller when it ended with
  // `failure` (nothing: it succeeded): by default just that. An adapter over a file that others
  // may write fails a read that succeeded too, or tells more of one that failed.
  virtual std::optional<SyncError> read_outcome(std::optional<SyncError> failure) const {
    return failure;
  }

 private:
  template <class T>
  std::expected<T, SyncError> read(std::expected<T, datastore::DatastoreError> result) const;

  const datastore::Datastore& store_;
};

}  // namespace zv::sync
