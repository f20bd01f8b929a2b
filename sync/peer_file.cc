#include "sync/peer_file.h"

#include <utility>

#include "sync/paths.h"

namespace zv::sync {

using datastore::DatastoreError;

std::string PeerFileAccess::changed_text() const {
  return path_text(peer_.remote.path) +
         " changed while it was read (its device or a file-sync tool is writing it)";
}

template <class T>
std::expected<T, SyncError> PeerFileAccess::checked(std::expected<T, SyncError> result) const {
  if (!changed_) {
    auto now = platform::file_identity(peer_.remote.path);
    changed_ = !now || *now != peer_.identity;
  }
  if (changed_) return std::unexpected(changed_text());
  if (!result) {
    return std::unexpected("Could not read " + path_text(peer_.remote.path) + ": " +
                           result.error().message);
  }
  return result;
}

std::expected<models::BucketMap, SyncError> PeerFileAccess::get_buckets() const {
  return checked(store().get_buckets());
}

std::expected<models::Bucket, DatastoreError> PeerFileAccess::get_bucket(
    const std::string& bucket_id) const {
  auto found = store().get_bucket(bucket_id);
  if (!found && found.error().kind == datastore::DatastoreErrorKind::NoSuchBucket) return found;
  auto as_text = found ? std::expected<models::Bucket, SyncError>(std::move(*found))
                       : std::unexpected(SyncError(datastore::to_string(found.error())));
  auto read = checked(std::move(as_text));
  if (!read) return std::unexpected(DatastoreError::internal_error(read.error().message));
  return std::move(*read);
}

std::expected<void, DatastoreError> PeerFileAccess::create_bucket(
    const models::Bucket& bucket) const {
  return store().create_bucket(bucket);
}

std::expected<std::vector<models::Event>, SyncError> PeerFileAccess::get_events(
    const std::string& bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const {
  return checked(store().get_events(bucket_id, start, end, limit));
}

std::expected<std::optional<std::vector<models::Event>>, SyncError> PeerFileAccess::get_event_times(
    const std::string& bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const {
  return checked(store().get_event_times(bucket_id, start, end, limit));
}

std::expected<void, SyncError> PeerFileAccess::insert_events(
    const std::string& bucket_id, std::vector<models::Event> events) const {
  return store().insert_events(bucket_id, std::move(events));
}

std::expected<std::int64_t, SyncError> PeerFileAccess::get_event_count(
    const std::string& bucket_id) const {
  return checked(store().get_event_count(bucket_id));
}

std::expected<void, SyncError> PeerFileAccess::heartbeat(const std::string& bucket_id,
                                                         models::Event event,
                                                         double pulsetime) const {
  return store().heartbeat(bucket_id, std::move(event), pulsetime);
}

std::expected<void, SyncError> PeerFileAccess::delete_events(
    const std::string& bucket_id, std::vector<std::int64_t> event_ids) const {
  return store().delete_events(bucket_id, std::move(event_ids));
}

std::expected<void, SyncError> PeerFileAccess::check_event_indexes(
    const std::string& bucket_id, std::optional<models::DateTime> from) const {
  return checked(store().check_event_indexes(bucket_id, from));
}

bool PeerFileAccess::read_again() const {
  PeerOpenResult opened = open_peer_datastore(peer_.remote.path, wait_);
  auto* ok = std::get_if<PeerOpened>(&opened);
  if (!ok) return false;
  (void)peer_.store.close();
  peer_.store = std::move(ok->store);
  peer_.identity = ok->identity;
  changed_ = false;
  return true;
}

}  // namespace zv::sync
