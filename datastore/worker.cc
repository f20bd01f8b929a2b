#include "datastore/worker.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "datastore/datastore_instance.h"
#include "datastore/export.h"
#include "datastore/legacy_import.h"
#include "datastore/privacy_filter.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/thread.h"

namespace zv::datastore {

namespace {

constexpr const char* kTarget = "zv_datastore::worker";
constexpr const char* kPrivacyFiltersKey = "settings.privacy_filters";
constexpr std::chrono::nanoseconds kCommitAge = std::chrono::seconds(15);
constexpr std::uint64_t kCommitEvents = 100;
constexpr std::size_t kExportBufferSize = 8192;
// Room the open transaction needs on disk to be committed: a margin, and a multiple of the bytes
// it wrote (table and index pages, the log's frames, pages split on the way).
constexpr std::uint64_t kCommitMargin = std::uint64_t{1} << 20;
constexpr std::uint64_t kCommitBytesFactor = 4;
// What brings batching back after writes were committed one by one.
constexpr std::uint64_t kBatchRoom = std::uint64_t{4} << 20;
constexpr int kBatchCommitRun = 10;
constexpr std::chrono::milliseconds kFreeReadingAge(100);

std::shared_ptr<spdlog::logger> worker_log() { return platform::logger(kTarget); }

// The caller's export file behind an 8192-byte buffer.
class BufferedFileSink : public ExportSink {
 public:
  explicit BufferedFileSink(std::FILE* file) : file_(file) { buffer_.reserve(kExportBufferSize); }

  std::expected<void, DatastoreError> write(std::string_view bytes) override {
    if (buffer_.size() + bytes.size() > kExportBufferSize) {
      if (auto flushed = drain(); !flushed) return flushed;
      if (bytes.size() >= kExportBufferSize) return put(bytes);
    }
    buffer_.append(bytes);
    return {};
  }

  std::expected<void, DatastoreError> flush() {
    if (auto drained = drain(); !drained) return drained;
    if (std::fflush(file_) != 0) {
      return std::unexpected(DatastoreError::internal_error(std::strerror(errno)));
    }
    return {};
  }

 private:
  std::expected<void, DatastoreError> drain() {
    if (buffer_.empty()) return {};
    auto result = put(buffer_);
    buffer_.clear();
    return result;
  }
  std::expected<void, DatastoreError> put(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      return std::unexpected(DatastoreError::internal_error(std::strerror(errno)));
    }
    return {};
  }

  std::FILE* file_;
  std::string buffer_;
};

// A reply waiting for the commit (ForceCommit, Close).
struct HeldReply {
  OneshotSender<DatastoreReply> slot;
  DatastoreReply reply;
  bool write = false;  // a write's own reply, held while commits fail
};

// Why the worker stopped before serving: the message, then the error where there is one.
struct Stop {
  std::string message;
  const std::string& text() const { return message; }
};

// True for the requests that change what is stored.
bool is_write(const DatastoreRequest& request) {
  return std::holds_alternative<request::CreateBucket>(request) ||
         std::holds_alternative<request::DeleteBucket>(request) ||
         std::holds_alternative<request::InsertEvents>(request) ||
         std::holds_alternative<request::Heartbeat>(request) ||
         std::holds_alternative<request::DeleteEventsById>(request) ||
         std::holds_alternative<request::SetKeyValue>(request) ||
         std::holds_alternative<request::DeleteKeyValue>(request) ||
         std::holds_alternative<request::RenameBucket>(request) ||
         std::holds_alternative<request::MigrateHostname>(request) ||
         std::holds_alternative<request::MergeLegacyAndroid>(request);
}

// The largest event id a reply hands out.
int64_t largest_id(const DatastoreReply& reply) {
  int64_t largest = 0;
  if (!reply) return largest;
  if (const auto* one = std::get_if<response::Event>(&*reply)) {
    largest = one->event.id.value_or(0);
  } else if (const auto* list = std::get_if<response::EventList>(&*reply)) {
    for (const models::Event& e : list->events) largest = std::max(largest, e.id.value_or(0));
  }
  return largest;
}

class Worker {
 public:
  Worker(RequestReceiver receiver, bool legacy_import, WorkerOptions options,
         std::shared_ptr<const std::atomic<bool>> closing)
      : receiver_(std::move(receiver)),
        legacy_import_(legacy_import),
        options_(std::move(options)),
        closing_(std::move(closing)) {
    if (!options_.clock) {
      options_.clock = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
    }
    if (!options_.sleep) {
      options_.sleep = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); };
    }
  }

  void run(const DatastoreMethod& method) {
    read_only_ = method.kind == DatastoreMethod::Kind::FileReadOnly;
    if (method.kind == DatastoreMethod::Kind::File && !options_.free_bytes) {
      std::filesystem::path folder = std::filesystem::path(method.path).parent_path();
      if (folder.empty()) folder = ".";
      options_.free_bytes = [folder] { return platform::free_bytes(folder); };
      reuse_free_reading_ = true;
    } else if (method.kind != DatastoreMethod::Kind::File) {
      options_.free_bytes = nullptr;
    }
    auto conn = open_connection(method);
    if (!conn) return stop(conn.error());
    auto instance = prepare(*conn, method);
    if (!instance) return stop(instance.error());
    connection_.emplace(std::move(*conn));
    instance_storage_.emplace(std::move(*instance));
    conn_ = &*connection_;
    instance_ = &*instance_storage_;
    if (options_.on_open) options_.on_open(*conn_);
    load_privacy_filters();
    if (legacy_import_) {
      if (auto imported = run_legacy_import_step(); !imported) return stop(imported.error());
    }
    transaction_loop(method);
    finish();
  }

 private:
  // Drops the instance and closes the connection, which checkpoints the write-ahead log into
  // the database and removes it. Runs before the last reply, so that a caller that saw Close
  // succeed finds the files settled.
  void finish() {
    if (!connection_) return;
    worker_log()->info("DB Worker thread finished");
    instance_ = nullptr;
    conn_ = nullptr;
    instance_storage_.reset();
    connection_.reset();
  }

  void stop(const Stop& stop) {
    // Another device's file that cannot be opened is its reader's to report (it opens such files
    // again when they change under it); a store of this program's own is an error.
    if (read_only_) {
      worker_log()->debug("{}", stop.text());
    } else {
      worker_log()->error("{}", stop.text());
    }
    receiver_.close();
  }

  std::expected<SqliteConnection, Stop> open_connection(const DatastoreMethod& method) {
    using Kind = DatastoreMethod::Kind;
    constexpr int kReadWrite = SqliteConnection::kOpenReadWrite | SqliteConnection::kOpenCreate |
                               SqliteConnection::kOpenUri | SqliteConnection::kOpenNoMutex;
    std::expected<SqliteConnection, SqliteError> conn = std::unexpected(SqliteError{});
    const char* failure = "";
    switch (method.kind) {
      case Kind::Memory:
        conn = SqliteConnection::open(":memory:", kReadWrite);
        failure = "Failed to create in-memory datastore";
        break;
      case Kind::File:
        conn = SqliteConnection::open(method.path, kReadWrite);
        failure = "Failed to create datastore";
        break;
      case Kind::FileReadOnly:
        conn = open_read_only_connection(method.path);
        failure = "Failed to open datastore read-only";
        break;
    }
    if (!conn) return std::unexpected(Stop{fmt::format("{}: {}", failure, conn.error().text())});
    return std::move(*conn);
  }

  std::expected<DatastoreInstance, Stop> prepare(SqliteConnection& conn,
                                                 const DatastoreMethod& method) {
    if (auto set = conn.set_busy_timeout(5000); !set) {
      return std::unexpected(
          Stop{fmt::format("Failed to set busy timeout: {}", set.error().text())});
    }
    if (!read_only_) {
      auto mode = journal_mode_wal(conn);
      if (!mode) {
        return std::unexpected(
            Stop{fmt::format("Failed to query journal_mode: {}", mode.error().text())});
      }
      if (method.kind == DatastoreMethod::Kind::File && *mode != "wal") {
        worker_log()->warn("Failed to enable WAL (journal_mode={}), continuing without it", *mode);
      }
      if (auto sync = conn.execute("PRAGMA synchronous = FULL"); !sync) {
        return std::unexpected(
            Stop{fmt::format("Failed to set synchronous=FULL: {}", sync.error().text())});
      }
    }
    auto instance = DatastoreInstance::create(conn, /*migrate=*/!read_only_);
    if (!instance) return std::unexpected(Stop{to_string(instance.error())});
    if (read_only_) instance->refuse_unreadable_rows();
    return std::move(*instance);
  }

  static std::expected<std::string, SqliteError> journal_mode_wal(SqliteConnection& conn) {
    auto stmt = conn.prepare("PRAGMA journal_mode = WAL");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::string();
    return stmt->get_text(0);
  }

  void load_privacy_filters() {
    auto value = instance_->get_value(*conn_, kPrivacyFiltersKey);
    if (!value) {
      if (value.error().kind == DatastoreErrorKind::NoSuchKey) {
        privacy_filters_.clear();
      } else {
        worker_log()->warn("Failed to load privacy_filters setting: {}", to_string(value.error()));
      }
      return;
    }
    auto rules = parse_privacy_filter_rules(*value);
    if (!rules) {
      worker_log()->warn("Failed to parse privacy_filters setting: {}", rules.error().text());
      return;
    }
    privacy_filters_ = std::move(*rules);
  }

  std::expected<void, Stop> run_legacy_import_step() {
    if (auto begin = conn_->execute("BEGIN IMMEDIATE"); !begin) {
      return std::unexpected(Stop{fmt::format(
          "Unable to start immediate transaction on SQLite database! {}", begin.error().text())});
    }
    if (run_legacy_import(*instance_, *conn_) == LegacyImportOutcome::Failed) {
      worker_log()->error("Failed to do legacy import: {}", "()");
    }
    if (auto commit = conn_->execute("COMMIT"); !commit) {
      (void)conn_->execute("ROLLBACK");
      worker_log()->error("Failed to commit legacy import transaction: {}", commit.error().text());
      if (auto reload = instance_->get_stored_buckets(*conn_); !reload) {
        worker_log()->error("Failed to reload buckets: {}", to_string(reload.error()));
      }
    }
    return {};
  }

  void transaction_loop(const DatastoreMethod& method) {
    const char* begin_sql =
        method.kind == DatastoreMethod::Kind::FileReadOnly ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE";
    while (!quitting_) {
      const std::chrono::nanoseconds started = options_.clock();
      if (auto begin = conn_->execute(begin_sql); !begin) {
        worker_log()->error("Unable to start transaction! {}", begin.error().text());
        if (closing_->load()) return give_up();
        options_.sleep(std::chrono::seconds(1));
        continue;
      }
      if (reserve_ids_) reserve_given_ids();
      std::vector<PrivacyFilterRule> snapshot = privacy_filters_;
      uncommitted_events_ = 0;
      instance_->take_bytes_written();
      uncommitted_bytes_ = 0;
      force_commit_ = false;
      std::optional<HeldReply> held;
      bool ended_by_engine = false;
      while (true) {
        std::optional<RequestMessage> message = receiver_.recv();
        if (!message) {
          worker_log()->error("DB worker quitting, error: {}", "RecvError");
          quitting_ = true;
          break;
        }
        auto& [request, slot] = *message;
        if (std::holds_alternative<request::ForceCommit>(request)) {
          force_commit_ = true;
          held.emplace(HeldReply{std::move(slot), response::Empty{}});
          break;
        }
        if (std::holds_alternative<request::Close>(request)) {
          quitting_ = true;
          held.emplace(HeldReply{std::move(slot), response::Empty{}});
          break;
        }
        const bool write = is_write(request);
        DatastoreReply reply = handle_guarded(std::move(request));
        if (write && !reply) reply = name_full_store(std::move(reply));
        highest_id_given_ = std::max(highest_id_given_, largest_id(reply));
        // A failed statement may have made SQLite roll the whole transaction back on its own. A
        // read-only store has nothing to lose: its next request begins a new one.
        if (conn_->is_autocommit()) {
          if (!read_only_) {
            lost_transaction("SQLite ended the datastore transaction on its own", snapshot,
                             reply ? std::string("no error") : to_string(reply.error()));
          }
          send_held(slot, std::move(reply));
          ended_by_engine = true;
          break;
        }
        // While commits fail or the disk is nearly full, a write is answered only once its own
        // commit is known.
        if (write) {
          const std::uint64_t written = instance_->take_bytes_written();
          uncommitted_bytes_ += written;
          written_total_ += written;
        }
        if (write && reply && (commit_each_write_ || !room_for_transaction())) {
          held.emplace(HeldReply{std::move(slot), std::move(reply), /*write=*/true});
          break;
        }
        // The request's time is read as it is answered: a caller that has its reply knows the
        // policy's clock reading for it is already taken.
        const bool too_old = options_.clock() - started > kCommitAge;
        send_held(slot, std::move(reply));
        if (too_old || force_commit_ || uncommitted_events_ > kCommitEvents || quitting_) break;
      }
      if (!ended_by_engine) commit(std::move(snapshot), std::move(held));
    }
  }

  // The store is closing and no transaction can begin: every waiting request fails at once
  // (their reply slots close with the channel) and the worker ends.
  void give_up() {
    worker_log()->error("The store is closing and no transaction can begin: waiting requests fail");
    quitting_ = true;
    receiver_.close();
    finish();
  }

  // True when the disk has room to commit the open transaction; always without a figure. Ends
  // batching when it has not.
  bool room_for_transaction() {
    if (!options_.free_bytes) return true;
    std::optional<std::uint64_t> free = free_bytes();
    if (!free) return true;
    if (*free >= kCommitMargin + kCommitBytesFactor * uncommitted_bytes_) return true;
    worker_log()->warn(
        "Little room left for the database ({} bytes free): each write is answered after its "
        "commit",
        *free);
    commit_each_write_ = true;
    commits_in_a_row_ = 0;
    return false;
  }

  // After a commit that succeeded while writes were committed one by one: batching comes back
  // after a run of them with room for a batch.
  void batch_again_when_room() {
    if (!commit_each_write_ || ++commits_in_a_row_ < kBatchCommitRun) return;
    std::optional<std::uint64_t> free;
    if (options_.free_bytes) {
      free = free_bytes();
      if (!free || *free < kBatchRoom) return;
    }
    commit_each_write_ = false;
    commits_in_a_row_ = 0;
    if (free) {
      worker_log()->info("Writes are batched again ({} bytes free)", *free);
    } else {
      worker_log()->info("Writes are batched again");
    }
  }

  // The free bytes of the database's file system. The system's figure is read again once 100 ms
  // passed or the store wrote enough to have used an eighth of it; in between it is the last
  // reading less what was written since (a reading costs a system call, a heartbeat a few).
  std::optional<std::uint64_t> free_bytes() {
    const auto now = std::chrono::steady_clock::now();
    if (reuse_free_reading_ && free_reading_ && now - free_read_at_ < kFreeReadingAge) {
      const std::uint64_t spent = kCommitBytesFactor * (written_total_ - written_at_reading_);
      if (spent < *free_reading_ / 8) return *free_reading_ - spent;
    }
    free_reading_ = options_.free_bytes();
    free_read_at_ = now;
    written_at_reading_ = written_total_;
    return free_reading_;
  }

  // A write that failed because the disk or the database is full says so.
  DatastoreReply name_full_store(DatastoreReply reply) {
    if (reply.error().kind == DatastoreErrorKind::InternalError && conn_ != nullptr &&
        conn_->last_error().code == SQLITE_FULL) {
      return std::unexpected(DatastoreError::store_full(reply.error().text()));
    }
    return reply;
  }

  // The ids handed out in a lost transaction are never handed out again: the id counter of the
  // new transaction starts above them.
  void reserve_given_ids() {
    auto raise = [this](const char* sql) -> std::expected<int64_t, SqliteError> {
      auto stmt = conn_->prepare_cached(sql);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto b = stmt->bind(1, highest_id_given_); !b) return std::unexpected(b.error());
      return stmt->execute();
    };
    // The counter's row exists once an event was ever committed.
    auto raised = raise("UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = 'events'");
    if (raised && *raised == 0) {
      raised = raise("INSERT INTO sqlite_sequence(name, seq) VALUES ('events', ?1)");
    }
    if (raised) reserve_ids_ = false;
  }

  // The open transaction is gone with its writes: the caches may describe none of them, the
  // filters go back to the snapshot, and each later write commits on its own until a commit
  // succeeds.
  void lost_transaction(std::string_view what, std::vector<PrivacyFilterRule>& snapshot,
                        const std::string& error) {
    worker_log()->error("{} ({} events lost): {}", what, uncommitted_events_, error);
    privacy_filters_ = std::move(snapshot);
    last_heartbeat_cache_.clear();
    if (auto reload = instance_->get_stored_buckets(*conn_); !reload) {
      worker_log()->error("Failed to reload buckets after a lost transaction: {}",
                          to_string(reload.error()));
    }
    commit_each_write_ = true;
    commits_in_a_row_ = 0;
    reserve_ids_ = true;
  }

  void commit(std::vector<PrivacyFilterRule> snapshot, std::optional<HeldReply> held) {
    if (worker_log()->should_log(spdlog::level::debug)) {
      worker_log()->debug("Committing DB! Force commit {}, {} uncommitted events", force_commit_,
                          uncommitted_events_);
    }
    auto first = conn_->execute("COMMIT");
    // A read-only store wrote nothing: ending its read transaction cannot fail in a way that
    // matters (a damaged page it met is the read's error, already answered).
    if (!first && read_only_) {
      if (!conn_->is_autocommit()) (void)conn_->execute("ROLLBACK");
      first = decltype(first){};
    }
    bool committed = first.has_value();
    const bool full = !committed && first.error().code == SQLITE_FULL;
    if (!committed && !conn_->is_autocommit()) {
      committed = conn_->execute("COMMIT").has_value();
      if (!committed) (void)conn_->execute("ROLLBACK");
    }
    if (committed) {
      batch_again_when_room();
    } else {
      lost_transaction("Failed to commit datastore transaction", snapshot, first.error().text());
    }
    // Once the worker is quitting no later request may be queued: close before the last reply so
    // a caller that saw Close succeed finds the worker gone and its files settled.
    if (quitting_) {
      receiver_.close();
      finish();
    }
    if (!held) return;
    if (!committed) {
      std::string message =
          fmt::format("Failed to commit datastore transaction: {}", first.error().text());
      held->reply =
          std::unexpected(full && held->write ? DatastoreError::store_full(std::move(message))
                                              : DatastoreError::internal_error(std::move(message)));
    }
    send_held(held->slot, std::move(held->reply));
  }

  static void send_held(OneshotSender<DatastoreReply>& slot, DatastoreReply reply) {
    if (!slot.send(std::move(reply))) {
      worker_log()->warn("Response failed, send pipe was broken during request!");
    }
  }

  // No library exception may end the worker: it becomes the request's error.
  DatastoreReply handle_guarded(DatastoreRequest request) {
    try {
      return std::visit([this](auto& r) { return handle(r); }, request);
    } catch (const std::exception& e) {
      return std::unexpected(DatastoreError::internal_error(e.what()));
    }
  }

  DatastoreReply handle(request::Export& r) {
    std::optional<std::string> name_hint;
    if (r.bucket_id) {
      name_hint.emplace(*r.bucket_id);
    } else if (instance_->bucket_cache().size() == 1) {
      name_hint.emplace(instance_->bucket_cache().begin()->first);
    }
    ExportFile file = std::move(r.file);
    if (!file)
      return std::unexpected(DatastoreError::internal_error("Failed to write export: no file"));
    BufferedFileSink sink(file.get());
    if (auto written = write_buckets_export(*instance_, *conn_, r.bucket_id, sink); !written) {
      return std::unexpected(written.error());  // `file` closes here
    }
    if (auto flushed = sink.flush(); !flushed) {
      return std::unexpected(DatastoreError::internal_error(
          fmt::format("Failed to flush export: {}", flushed.error().text())));
    }
    return response::Export{std::move(name_hint), std::move(file)};
  }

  DatastoreReply handle(request::CreateBucket& r) {
    if (auto done = instance_->create_bucket(*conn_, std::move(r.bucket)); !done) {
      return std::unexpected(done.error());
    }
    force_commit_ = true;
    return response::Empty{};
  }

  DatastoreReply handle(request::DeleteBucket& r) {
    if (auto done = instance_->delete_bucket(*conn_, r.bucket_id, last_heartbeat_cache_); !done) {
      return std::unexpected(done.error());
    }
    force_commit_ = true;
    return response::Empty{};
  }

  DatastoreReply handle(request::GetBucket& r) {
    auto bucket = instance_->get_bucket(r.bucket_id);
    if (!bucket) return std::unexpected(bucket.error());
    return response::Bucket{std::move(*bucket)};
  }

  DatastoreReply handle(request::GetBuckets&) {
    return response::BucketMap{instance_->get_buckets()};
  }

  DatastoreReply handle(request::InsertEvents& r) {
    std::vector<models::Event> kept;
    kept.reserve(r.events.size());
    for (models::Event& event : r.events) {
      if (auto filtered = apply_privacy_filters(privacy_filters_, r.bucket_id, std::move(event))) {
        kept.push_back(std::move(*filtered));
      }
    }
    if (kept.empty()) return response::EventList{};
    auto stored = instance_->insert_events(*conn_, r.bucket_id, std::move(kept));
    if (!stored) {
      // The events before the failing one stay in the transaction, so the remembered last
      // heartbeat may no longer be the bucket's last event.
      if (stored.error().kind != DatastoreErrorKind::NoSuchBucket) {
        last_heartbeat_cache_[r.bucket_id] = std::nullopt;
      }
      return std::unexpected(stored.error());
    }
    uncommitted_events_ += stored->size();
    last_heartbeat_cache_[r.bucket_id] = std::nullopt;
    return response::EventList{std::move(*stored)};
  }

  DatastoreReply handle(request::Heartbeat& r) {
    // The filters work on a copy: a dropped heartbeat is answered with the original. Without
    // rules there is nothing to drop and the event itself goes on.
    std::optional<models::Event> filtered =
        privacy_filters_.empty() ? std::optional<models::Event>(std::move(r.event))
                                 : apply_privacy_filters(privacy_filters_, r.bucket_id, r.event);
    if (!filtered) {
      auto cached = last_heartbeat_cache_.find(r.bucket_id);
      if (cached != last_heartbeat_cache_.end() && cached->second) {
        return response::Event{*cached->second};
      }
      return response::Event{std::move(r.event)};
    }
    auto event = instance_->heartbeat(*conn_, r.bucket_id, std::move(*filtered), r.pulsetime,
                                      last_heartbeat_cache_);
    if (!event) return std::unexpected(event.error());
    uncommitted_events_ += 1;
    return response::Event{std::move(*event)};
  }

  DatastoreReply handle(request::GetEvent& r) {
    auto event = instance_->get_event(*conn_, r.bucket_id, r.event_id);
    if (!event) return std::unexpected(event.error());
    return response::Event{std::move(*event)};
  }

  DatastoreReply handle(request::GetEvents& r) {
    auto events = instance_->get_events(*conn_, r.bucket_id, r.start, r.end, r.limit,
                                        /*clip=*/!r.unclipped, r.times_only);
    if (!events) return std::unexpected(events.error());
    return response::EventList{std::move(*events)};
  }

  DatastoreReply handle(request::GetEventCount& r) {
    auto count = r.through_both_indexes
                     ? instance_->count_through_both_indexes(*conn_, r.bucket_id, r.start)
                     : instance_->get_event_count(*conn_, r.bucket_id, r.start, r.end);
    if (!count) return std::unexpected(count.error());
    return response::Count{*count};
  }

  DatastoreReply handle(request::DeleteEventsById& r) {
    auto done =
        instance_->delete_events_by_id(*conn_, r.bucket_id, r.event_ids, last_heartbeat_cache_);
    if (!done) return std::unexpected(done.error());
    return response::Empty{};
  }

  DatastoreReply handle(request::GetKeyValues& r) {
    auto values = instance_->get_values(*conn_, r.pattern);
    if (!values) return std::unexpected(values.error());
    return response::KeyValues{std::move(*values)};
  }

  DatastoreReply handle(request::GetKeyValue& r) {
    auto value = instance_->get_value(*conn_, r.key);
    if (!value) return std::unexpected(value.error());
    return response::KeyValue{std::move(*value)};
  }

  DatastoreReply handle(request::SetKeyValue& r) {
    if (auto done = instance_->insert_value(*conn_, r.key, r.value); !done) {
      return std::unexpected(done.error());
    }
    if (r.key == kPrivacyFiltersKey) load_privacy_filters();
    return response::Empty{};
  }

  DatastoreReply handle(request::DeleteKeyValue& r) {
    auto stmt = conn_->prepare_cached("DELETE FROM key_value WHERE key = ?1");
    std::expected<int64_t, SqliteError> deleted = std::unexpected(SqliteError{});
    if (stmt) {
      if (auto bound = stmt->bind(1, std::string_view(r.key)); bound) {
        deleted = stmt->execute();
      } else {
        deleted = std::unexpected(bound.error());
      }
    } else {
      deleted = std::unexpected(stmt.error());
    }
    if (!deleted) {
      return std::unexpected(DatastoreError::internal_error(
          fmt::format("Error deleting value from database: {}", deleted.error().text())));
    }
    if (r.key == kPrivacyFiltersKey) load_privacy_filters();
    return response::Empty{};
  }

  DatastoreReply handle(request::ReloadPrivacyFilters&) {
    load_privacy_filters();
    return response::Empty{};
  }

  DatastoreReply handle(request::RenameBucket& r) {
    auto done = instance_->rename_bucket(*conn_, r.old_id, r.new_id, last_heartbeat_cache_);
    if (!done) return std::unexpected(done.error());
    force_commit_ = true;
    return response::Empty{};
  }

  DatastoreReply handle(request::MigrateHostname& r) {
    auto count = instance_->migrate_hostname(*conn_, r.hostname);
    if (!count) return std::unexpected(count.error());
    if (*count != 0) force_commit_ = true;
    return response::Count{*count};
  }

  DatastoreReply handle(request::MergeLegacyAndroid&) {
    auto count = instance_->merge_legacy_android_buckets(*conn_, last_heartbeat_cache_);
    if (!count) return std::unexpected(count.error());
    if (*count != 0) force_commit_ = true;
    return response::Count{*count};
  }

  // Served by the transaction loop itself.
  DatastoreReply handle(request::ForceCommit&) { return response::Empty{}; }
  DatastoreReply handle(request::Close&) { return response::Empty{}; }

  RequestReceiver receiver_;
  const bool legacy_import_;
  WorkerOptions options_;
  std::shared_ptr<const std::atomic<bool>> closing_;
  std::optional<SqliteConnection> connection_;
  std::optional<DatastoreInstance> instance_storage_;
  SqliteConnection* conn_ = nullptr;
  DatastoreInstance* instance_ = nullptr;
  std::vector<PrivacyFilterRule> privacy_filters_;
  LastHeartbeatCache last_heartbeat_cache_;
  std::uint64_t uncommitted_events_ = 0;
  bool read_only_ = false;
  bool quitting_ = false;
  bool force_commit_ = false;
  // Set by a lost transaction or a nearly full disk; cleared by batch_again_when_room.
  bool commit_each_write_ = false;
  int commits_in_a_row_ = 0;
  // The bytes the open transaction wrote, roughly.
  std::uint64_t uncommitted_bytes_ = 0;
  // The last reading of the free bytes, and what the store had written by then.
  bool reuse_free_reading_ = false;
  std::optional<std::uint64_t> free_reading_;
  std::chrono::steady_clock::time_point free_read_at_;
  std::uint64_t written_total_ = 0;
  std::uint64_t written_at_reading_ = 0;
  // The largest event id any reply handed out, and whether the id counter must be moved above
  // it because a transaction that handed out ids was lost.
  int64_t highest_id_given_ = 0;
  bool reserve_ids_ = false;
};

}  // namespace

std::expected<SqliteConnection, SqliteError> open_read_only_connection(const std::string& path) {
  auto conn = SqliteConnection::open(read_only_uri(path),
                                     SqliteConnection::kOpenReadOnly | SqliteConnection::kOpenUri);
  if (!conn) return conn;
  // Another device's file is untrusted input: it must not reach functions or extensions through
  // its schema, nor corrupt itself through writable internals.
  sqlite3* db = conn->handle();
  int ignored = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &ignored);
  return conn;
}

std::expected<Datastore, DatastoreError> spawn_worker(DatastoreMethod method, bool legacy_import,
                                                      WorkerOptions options) {
  auto [sender, receiver] = make_channel<RequestMessage>(kRequestWait);
  auto closing = std::make_shared<std::atomic<bool>>(false);
  auto started = platform::start_detached_thread(
      "zv_datastore::worker", [receiver = std::move(receiver), method = std::move(method),
                               legacy_import, options = std::move(options), closing]() mutable {
        try {
          Worker(std::move(receiver), legacy_import, std::move(options), closing).run(method);
        } catch (const std::exception& e) {
          worker_log()->error("DB worker failed: {}", e.what());
        }
      });
  if (!started) return std::unexpected(DatastoreError::internal_error(started.error().text()));
  return Datastore(std::move(sender), std::move(closing));
}

}  // namespace zv::datastore
