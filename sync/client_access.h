// The access method over the local server's blocking REST client. Failures of
// the text-returning operations are the client error's display text, except the
// heartbeat's, which keeps the debug text (kind, URL and cause). `get_bucket`
// warns once per failure and tells a missing bucket (status 404) from every
// other failure.
#pragma once

#include "client/zv_client.h"
#include "sync/access_method.h"
#include "sync/sync_error.h"

namespace zv::sync {

class ClientAccess final : public AccessMethod {
 public:
  // `client` must outlive this adapter.
  explicit ClientAccess(const client::blocking::ZvClient &client) : client_(client) {}

  std::string fmt() const override;
  std::expected<models::BucketMap, SyncError> get_buckets() const override;
  std::expected<models::Bucket, datastore::DatastoreError> get_bucket(
      const std::string &bucket_id) const override;
  std::expected<void, datastore::DatastoreError> create_bucket(
      const models::Bucket &bucket) const override;
  std::expected<std::vector<models::Event>, SyncError> get_events(
      const std::string &bucket_id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const override;
  std::expected<void, SyncError> insert_events(const std::string &bucket_id,
                                               std::vector<models::Event> events) const override;
  std::expected<std::int64_t, SyncError> get_event_count(
      const std::string &bucket_id) const override;
  std::expected<void, SyncError> heartbeat(const std::string &bucket_id, models::Event event,
                                           double pulsetime) const override;
  std::expected<void, SyncError> delete_events(const std::string &bucket_id,
                                               std::vector<std::int64_t> event_ids) const override;

 private:
  const client::blocking::ZvClient &client_;
};

// The client error's debug text: its kind, status, URL and cause, for example
// ClientError { kind: Request, status: None, url:
// Some("http://127.0.0.1:1/api/0/buckets/"), cause: "Couldn't connect to
// server" }.
std::string client_error_debug_text(const client::ClientError &error);

}  // namespace zv::sync
