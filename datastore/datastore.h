// The handle to the event store.
//
// A Datastore holds only the sending end of one unbounded request channel. The SQLite connection
// belongs to the store's single worker thread (datastore/worker.h), which serves requests one at a
// time in arrival order. Every operation turns its arguments into one DatastoreRequest, sends it
// with a fresh one-shot reply slot and blocks the calling thread until the worker answers with a
// DatastoreResponse or a DatastoreError. Handles are cheap to copy and may be used from any number
// of threads at once. When the worker is gone every operation fails with InternalError
// "Failed to send request, datastore worker is gone: SendError"; when it ends while a request is
// queued or being served, with "Failed to receive response, datastore worker died while handling
// request: RecvError". When the last handle is dropped the worker commits and ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "datastore/datastore_error.h"
#include "models/bucket.h"
#include "models/datetime.h"
#include "models/event.h"
#include "platform/channel.h"

namespace zv::datastore {

// An open, writable file that is passed to the store for an export and handed back.
struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using ExportFile = std::unique_ptr<std::FILE, FileCloser>;

// Settings as stored: key to value text, in no defined order.
using KeyValueMap = std::unordered_map<std::string, std::string>;

// How the worker opens its database.
struct DatastoreMethod {
  enum class Kind { Memory, File, FileReadOnly };
  Kind kind = Kind::Memory;
  std::string path;  // File and FileReadOnly

  // ":memory:", read-write.
  static DatastoreMethod Memory() { return {Kind::Memory, {}}; }
  // The path itself, read-write, created when missing.
  static DatastoreMethod File(std::string path) { return {Kind::File, std::move(path)}; }
  // The file at `path` through read_only_uri: no pragmas, no migrations, deferred transactions,
  // never written.
  static DatastoreMethod FileReadOnly(std::string path) {
    return {Kind::FileReadOnly, std::move(path)};
  }
};

// The SQLite URI that opens `path` read-only and immutable: "file:" and the path with "%", "?" and
// "#" escaped. Paths are Linux paths: backslashes and a colon are ordinary characters.
std::string read_only_uri(const std::string& path);

// The requests of the store's channel.
namespace request {
struct Export {
  std::optional<std::string> bucket_id;
  ExportFile file;
};
struct CreateBucket {
  models::Bucket bucket;
};
struct DeleteBucket {
  std::string bucket_id;
};
struct GetBucket {
  std::string bucket_id;
};
struct GetBuckets {};
struct InsertEvents {
  std::string bucket_id;
  std::vector<models::Event> events;
};
struct Heartbeat {
  std::string bucket_id;
  models::Event event;
  double pulsetime = 0;
};
struct GetEvent {
  std::string bucket_id;
  std::int64_t event_id = 0;
};
struct GetEvents {
  std::string bucket_id;
  std::optional<models::DateTime> start;
  std::optional<models::DateTime> end;
  std::optional<std::uint64_t> limit;
  bool unclipped = false;
  bool times_only = false;  // events without their data
};
struct GetEventCount {
  std::string bucket_id;
  std::optional<models::DateTime> start;
  std::optional<models::DateTime> end;
  bool through_both_indexes = false;  // count_through_both_indexes (no end)
};
struct DeleteEventsById {
  std::string bucket_id;
  std::vector<std::int64_t> event_ids;
};
struct ForceCommit {};
struct GetKeyValues {
  std::string pattern;
};
struct GetKeyValue {
  std::string key;
};
struct SetKeyValue {
  std::string key;
  std::string value;
};
struct DeleteKeyValue {
  std::string key;
};
struct ReloadPrivacyFilters {};
struct RenameBucket {
  std::string old_id;
  std::string new_id;
};
struct MigrateHostname {
  std::string hostname;
};
struct MergeLegacyAndroid {};
struct Close {};
}  // namespace request

using DatastoreRequest =
    std::variant<request::Export, request::CreateBucket, request::DeleteBucket, request::GetBucket,
                 request::GetBuckets, request::InsertEvents, request::Heartbeat, request::GetEvent,
                 request::GetEvents, request::GetEventCount, request::DeleteEventsById,
                 request::ForceCommit, request::GetKeyValues, request::GetKeyValue,
                 request::SetKeyValue, request::DeleteKeyValue, request::ReloadPrivacyFilters,
                 request::RenameBucket, request::MigrateHostname, request::MergeLegacyAndroid,
                 request::Close>;

// The replies of the worker.
namespace response {
struct Export {
  std::optional<std::string> name_hint;
  ExportFile file;
};
struct Empty {};
struct Bucket {
  models::Bucket bucket;
};
struct BucketMap {
  models::BucketMap buckets;
};
struct Event {
  models::Event event;
};
struct EventList {
  std::vector<models::Event> events;
};
struct Count {
  std::int64_t count = 0;
};
struct KeyValue {
  std::string value;
};
struct KeyValues {
  KeyValueMap values;
};
}  // namespace response

using DatastoreResponse = std::variant<response::Export, response::Empty, response::Bucket,
                                       response::BucketMap, response::Event, response::EventList,
                                       response::Count, response::KeyValue, response::KeyValues>;

// The text form of a reply: its variant name and payload, e.g. "Empty" or "Count(3)".
std::string response_to_string(const DatastoreResponse& response);

using DatastoreReply = std::expected<DatastoreResponse, DatastoreError>;

using platform::make_channel;
using platform::make_oneshot;
using platform::OneshotReceiver;
using platform::OneshotSender;
using platform::Receiver;
using platform::Sender;
// The request queue's one receiver is the store's worker, which every caller waits for: it stays
// on the CPU longer, but gives up soon once requests stop, so an idle store costs next to nothing.
// A caller soon yields its CPU to the threads that do the work, and keeps yielding through a
// commit.
inline constexpr platform::WaitBudget kRequestWait{std::chrono::microseconds(50),
                                                   std::chrono::microseconds(500)};
inline constexpr platform::WaitBudget kReplyWait{std::chrono::microseconds(20),
                                                 std::chrono::microseconds(2000)};

// One message of the channel: the request and the slot its reply goes to.
using RequestMessage = std::pair<DatastoreRequest, OneshotSender<DatastoreReply>>;
using RequestSender = Sender<RequestMessage>;
using RequestReceiver = Receiver<RequestMessage>;

// The result of an export: the file handed back (positioned after the document) and the name
// the download is named after.
struct ExportResult {
  std::optional<std::string> name_hint;
  ExportFile file;
};

class Datastore {
 public:
  // Starts a worker thread on `method` and returns at once, before the database is opened. A
  // database that cannot be opened shows up as failing operations later; a worker thread the
  // system cannot start is `InternalError` "failed to spawn thread".
  static std::expected<Datastore, DatastoreError> open_with_method(DatastoreMethod method,
                                                                   bool legacy_import);
  static std::expected<Datastore, DatastoreError> new_with_method(DatastoreMethod method,
                                                                  bool legacy_import) {
    return open_with_method(std::move(method), legacy_import);
  }

  // A handle over an existing request channel (the worker side is datastore/worker.h). `closing`
  // is the flag begin_closing sets, shared with the worker.
  explicit Datastore(RequestSender sender, std::shared_ptr<std::atomic<bool>> closing =
                                               std::make_shared<std::atomic<bool>>(false))
      : sender_(std::move(sender)), closing_(std::move(closing)) {}

  std::expected<void, DatastoreError> create_bucket(const models::Bucket& bucket) const;
  std::expected<void, DatastoreError> delete_bucket(const std::string& bucket_id) const;
  std::expected<models::Bucket, DatastoreError> get_bucket(const std::string& bucket_id) const;
  std::expected<models::BucketMap, DatastoreError> get_buckets() const;

  std::expected<std::vector<models::Event>, DatastoreError> insert_events(
      const std::string& bucket_id, const std::vector<models::Event>& events) const;
  // The same, handing the events over without a copy.
  std::expected<std::vector<models::Event>, DatastoreError> insert_events(
      const std::string& bucket_id, std::vector<models::Event>&& events) const;
  std::expected<models::Event, DatastoreError> heartbeat(const std::string& bucket_id,
                                                         models::Event heartbeat,
                                                         double pulsetime) const;
  std::expected<models::Event, DatastoreError> get_event(const std::string& bucket_id,
                                                         std::int64_t event_id) const;
  // Events overlapping [start, end], newest first, each cut to the range.
  std::expected<std::vector<models::Event>, DatastoreError> get_events(
      const std::string& bucket_id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const;
  // The same events as stored, not cut to the range.
  std::expected<std::vector<models::Event>, DatastoreError> get_events_unclipped(
      const std::string& bucket_id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const;
  // The same events with their ids, starts and durations only (each data an empty object): a
  // cheap look at where a page of events begins and ends.
  std::expected<std::vector<models::Event>, DatastoreError> get_event_times(
      const std::string& bucket_id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const;
  std::expected<std::int64_t, DatastoreError> get_event_count(
      const std::string& bucket_id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end) const;
  // The events that end at or after `start`, counted through both of the store's indexes; fails
  // when the two disagree (a damaged file).
  std::expected<std::int64_t, DatastoreError> count_through_both_indexes(
      const std::string& bucket_id, std::optional<models::DateTime> start) const;
  std::expected<void, DatastoreError> delete_events_by_id(
      const std::string& bucket_id, std::vector<std::int64_t> event_ids) const;

  // Commits the worker's open transaction; replies after the commit.
  std::expected<void, DatastoreError> force_commit() const;

  std::expected<KeyValueMap, DatastoreError> get_key_values(const std::string& pattern) const;
  std::expected<std::string, DatastoreError> get_key_value(const std::string& key) const;
  std::expected<void, DatastoreError> set_key_value(const std::string& key,
                                                    const std::string& value) const;
  std::expected<void, DatastoreError> delete_key_value(const std::string& key) const;
  std::expected<void, DatastoreError> reload_privacy_filters() const;

  // Streams the export document of one bucket (or all) into `file`, which is handed back.
  std::expected<ExportResult, DatastoreError> export_buckets(std::optional<std::string> bucket_id,
                                                             ExportFile file) const;

  // Commits and ends the worker for every handle of the channel. The reply comes after the final
  // commit; an error is logged ("Error closing database: {}") and returned. Starts closing first.
  std::expected<void, DatastoreError> close() const;

  // Tells the worker that the program is ending: a transaction that cannot begin (another
  // process holds the database) is then given up at once and every waiting request fails,
  // instead of BEGIN being retried every second. Nothing else changes.
  void begin_closing() const { closing_->store(true); }

  // One raw exchange: sends `request` and waits for its reply (the channel-gone texts included).
  DatastoreReply exchange(DatastoreRequest request) const;

  // "Datastore()", the handle's text form in diagnostics.
  std::string debug_string() const { return "Datastore()"; }

 private:
  RequestSender sender_;
  std::shared_ptr<std::atomic<bool>> closing_;
};

// The store on the database file at `path` (created when missing), as open_with_method.
std::expected<Datastore, DatastoreError> new_datastore(const std::string& path, bool legacy_import);

}  // namespace zv::datastore
