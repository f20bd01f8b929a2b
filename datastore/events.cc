// The event operations of the SQL layer: insert, ranged reads with the index choice and
// clipping, counts, get by id, replacing the last event, and the heartbeat.
#include <fmt/format.h>

#include <limits>

#include "datastore/datastore_instance.h"
#include "datastore/event_row.h"
#include "datastore/free_event_ids.h"
#include "datastore/range_index.h"
#include "datastore/sql_log.h"
#include "datastore/time_encoding.h"
#include "models/json.h"
#include "transform/heartbeat.h"

namespace zv::datastore {

namespace {

constexpr int64_t kMaxNanos = std::numeric_limits<int64_t>::max();
// What a row costs beyond its data text: the times, the id, the two index entries.
constexpr uint64_t kRowBytes = 64;

constexpr const char* kInsertOrReplaceEvent =
    "INSERT OR REPLACE INTO events(bucketrow, id, starttime, endtime, data)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kInsertEvent =
    "INSERT INTO events(bucketrow, id, starttime, endtime, data)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5)";

constexpr const char* kGetEventsByStart =
    "SELECT id, starttime, endtime, data\n"
    "FROM events INDEXED BY events_bucketrow_starttime_endtime_index\n"
    "WHERE bucketrow = ?1 AND endtime >= ?2 AND starttime <= ?3\n"
    "ORDER BY starttime DESC, endtime ASC, id ASC LIMIT ?4";
constexpr const char* kGetEventsByEnd =
    "SELECT id, starttime, endtime, data\n"
    "FROM events INDEXED BY events_bucketrow_endtime_starttime_index\n"
    "WHERE bucketrow = ?1 AND endtime >= ?2 AND starttime <= ?3\n"
    "ORDER BY starttime DESC, endtime ASC, id ASC LIMIT ?4";
constexpr const char* kCountByStart =
    "SELECT count(*) FROM events INDEXED BY events_bucketrow_starttime_endtime_index\n"
    "WHERE bucketrow = ?1 AND endtime >= ?2 AND starttime <= ?3";
constexpr const char* kCountByEnd =
    "SELECT count(*) FROM events INDEXED BY events_bucketrow_endtime_starttime_index\n"
    "WHERE bucketrow = ?1 AND endtime >= ?2 AND starttime <= ?3";

DatastoreError internal(std::string message) {
  return DatastoreError::internal_error(std::move(message));
}

// The stored form of an event's span.
struct EventSpan {
  int64_t start = 0;
  int64_t end = 0;
};

std::expected<EventSpan, DatastoreError> encode_span(const models::Event& event) {
  auto start = datetime_to_nanos(event.timestamp);
  if (!start) return std::unexpected(internal("Failed to convert timestamp to nanoseconds"));
  auto duration = models::duration_nanos(event.duration);
  // The two extremes are where a number of seconds too large either way was cut off.
  if (!duration || *duration == std::numeric_limits<int64_t>::min() || *duration == kMaxNanos) {
    return std::unexpected(internal("Failed to convert duration to nanoseconds"));
  }
  int64_t end = 0;
  if (__builtin_add_overflow(*start, *duration, &end)) {
    return std::unexpected(internal("Failed to convert endtime to nanoseconds"));
  }
  return EventSpan{*start, end};
}

// The query range: no start is the epoch, no end the largest instant.
std::expected<EventSpan, DatastoreError> encode_range(const std::optional<models::DateTime>& start,
                                                      const std::optional<models::DateTime>& end) {
  EventSpan range{0, kMaxNanos};
  if (start) {
    auto nanos = datetime_to_nanos(*start);
    if (!nanos) return std::unexpected(internal("Failed to convert starttime to nanoseconds"));
    range.start = *nanos;
  }
  if (end) {
    auto nanos = datetime_to_nanos(*end);
    if (!nanos) return std::unexpected(internal("Failed to convert endtime to nanoseconds"));
    range.end = *nanos;
  }
  return range;
}

// Removes the row just stored under `id` and sets the id counter back to the id before it.
std::expected<void, SqliteError> take_back_event(SqliteConnection& conn, int64_t id) {
  for (const char* sql : {"DELETE FROM events WHERE id = ?1",
                          "UPDATE sqlite_sequence SET seq = ?1 - 1 WHERE name = 'events'"}) {
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind(1, id); !b) return std::unexpected(b.error());
    if (auto done = stmt->execute(); !done) return std::unexpected(done.error());
  }
  return {};
}

}  // namespace

std::expected<std::vector<models::Event>, DatastoreError> DatastoreInstance::insert_events(
    SqliteConnection& conn, const std::string& bucket_id, std::vector<models::Event> events) {
  auto found = bucket_cache_.find(bucket_id);
  if (found == bucket_cache_.end()) {
    return std::unexpected(DatastoreError::no_such_bucket(bucket_id));
  }
  // The cache entry itself: nothing below adds or removes entries, so the reference stays good.
  models::Bucket& cached = found->second;
  const int64_t bid = *cached.bid;
  // The data text is bound without a copy, so it is declared before the statements that borrow it.
  std::string data;
  // An event with an id may replace a stored row of this bucket: it takes INSERT OR REPLACE. One
  // without an id receives a fresh id (the counter's, or a free one below the bound), which no row
  // holds, so nothing can be replaced and the plain INSERT (markedly cheaper in the engine) stores
  // exactly the same row.
  auto insert_or_replace = conn.prepare_cached(kInsertOrReplaceEvent);
  auto insert =
      insert_or_replace ? conn.prepare_cached(kInsertEvent) : std::move(insert_or_replace);
  if (!insert) {
    return std::unexpected(internal(
        fmt::format("Failed to prepare insert_events SQL statement: {}", insert.error().text())));
  }
  for (models::Event& event : events) {
    auto span = encode_span(event);
    if (!span) return std::unexpected(span.error());

    // An id above the bound would leave the id counter no room: every later insert without an
    // id would fail, and with it the whole open transaction. Ids start at 0.
    if (event.id && *event.id > models::kMaxEventId) {
      return std::unexpected(
          internal(fmt::format("Failed to insert event: {}, the id is larger than {}",
                               models::event_debug_text(event), models::kMaxEventId)));
    }
    if (event.id && *event.id < 0) {
      return std::unexpected(internal(fmt::format("Failed to insert event: {}, the id is negative",
                                                  models::event_debug_text(event))));
    }
    auto failed = [&](const auto& error) {
      return std::unexpected(internal(fmt::format("Failed to insert event: {}, {}",
                                                  models::event_debug_text(event), error.text())));
    };
    // An id held by another bucket's event is never taken over: the event gets a fresh id.
    std::optional<int64_t> id = event.id;
    if (id) {
      auto owner = conn.prepare_cached("SELECT bucketrow FROM events WHERE id = ?1");
      auto owned_elsewhere = [&]() -> std::expected<bool, SqliteError> {
        if (!owner) return std::unexpected(owner.error());
        if (auto b = owner->bind(1, *id); !b) return std::unexpected(b.error());
        auto row = owner->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return false;
        auto row_bucket = owner->get_int64(0);
        if (!row_bucket) return std::unexpected(row_bucket.error());
        return *row_bucket != bid;
      }();
      if (!owned_elsewhere) return failed(owned_elsewhere.error());
      if (*owned_elsewhere) id.reset();
    }

    data.clear();
    models::write_json(data, event.data);
    // Stores the row under `row_id`; with none, under the id the counter gives.
    auto store_row = [&](SqliteStatement& stmt,
                         std::optional<int64_t> row_id) -> std::expected<int64_t, SqliteError> {
      if (auto b = stmt.bind(1, bid); !b) return std::unexpected(b.error());
      if (auto b = stmt.bind(2, row_id); !b) return std::unexpected(b.error());
      if (auto b = stmt.bind(3, span->start); !b) return std::unexpected(b.error());
      if (auto b = stmt.bind(4, span->end); !b) return std::unexpected(b.error());
      if (auto b = stmt.bind_borrowed(5, data); !b) return std::unexpected(b.error());
      if (auto done = stmt.execute(); !done) return std::unexpected(done.error());
      return row_id ? *row_id : conn.last_insert_rowid();
    };
    std::expected<int64_t, SqliteError> given;
    if (id) {
      given = store_row(*insert_or_replace, id);
    } else {
      if (!free_ids_) {
        given = store_row(*insert, std::nullopt);
        if (given && *given > models::kMaxEventId) {
          // The counter has reached the largest id (an event holds it): the row is taken back,
          // and the counter with it, rather than handing out an id no route can name. From now
          // on fresh ids are the free ones below it.
          if (auto undone = take_back_event(conn, *given); !undone) return failed(undone.error());
          auto free_ids = FreeEventIds::start(conn);
          if (!free_ids) return failed(free_ids.error());
          free_ids_ = std::move(*free_ids);
        }
      }
      if (free_ids_) {
        auto free_id = free_ids_->next(conn);
        if (!free_id) return failed(free_id.error());
        if (!*free_id) {
          return std::unexpected(DatastoreError::store_full(fmt::format(
              "The store has no event id left: every id from 1 to {} is held by an event",
              models::kMaxEventId)));
        }
        given = store_row(*insert, *free_id);
      }
    }
    if (!given) return failed(given.error());
    widen_bounds(cached, event);
    event.id = *given;
    bytes_written_ += data.size() + kRowBytes;
  }
  return events;
}

std::expected<std::vector<models::Event>, DatastoreError> DatastoreInstance::get_events(
    SqliteConnection& conn, const std::string& bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end, std::optional<uint64_t> limit, bool clip,
    bool times_only) {
  auto bucket = get_bucket(bucket_id);
  if (!bucket) return std::unexpected(bucket.error());
  auto range = encode_range(start, end);
  if (!range) return std::unexpected(range.error());
  if (end && range->end < range->start) {
    datastore_log().warn("Endtime in event query was lower than starttime, returning no events");
    return std::vector<models::Event>{};
  }
  int64_t limit_value = -1;
  if (limit) {
    limit_value =
        *limit > static_cast<uint64_t>(kMaxNanos) ? kMaxNanos : static_cast<int64_t>(*limit);
  }
  bool by_end = use_endtime_index(*bucket, range->start, range->end, limit.has_value());
  auto stmt = conn.prepare_cached(by_end ? kGetEventsByEnd : kGetEventsByStart);
  if (!stmt) {
    return std::unexpected(internal(
        fmt::format("Failed to prepare get_events SQL statement: {}", stmt.error().text())));
  }
  auto bound = [&]() -> std::expected<void, SqliteError> {
    if (auto b = stmt->bind(1, *bucket->bid); !b) return b;
    if (auto b = stmt->bind(2, range->start); !b) return b;
    if (auto b = stmt->bind(3, range->end); !b) return b;
    return stmt->bind(4, limit_value);
  }();
  if (!bound) {
    return std::unexpected(
        internal(fmt::format("Failed to map get_events SQL statement: {}", bound.error().text())));
  }
  std::vector<models::Event> events;
  PreviousRow previous;
  while (true) {
    auto row = stmt->step();
    if (!row) {
      return std::unexpected(
          internal(fmt::format("Failed to map get_events SQL statement: {}", row.error().text())));
    }
    if (!*row) break;
    auto event = times_only ? event_times_from_row(*stmt, range->start, range->end, clip)
                            : event_from_row(*stmt, range->start, range->end, clip, &previous);
    if (!event) {
      if (refuse_unreadable_rows_) {
        return std::unexpected(internal(
            fmt::format("Corrupt event in bucket {}: {}", bucket_id, event.error().text())));
      }
      datastore_log().warn("Corrupt event in bucket {}: {}", bucket_id, event.error().text());
      continue;
    }
    events.push_back(std::move(*event));
    previous.event = &events.back();
  }
  return events;
}

std::expected<int64_t, DatastoreError> DatastoreInstance::get_event_count(
    SqliteConnection& conn, const std::string& bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end, std::optional<bool> by_end_index) {
  auto bucket = get_bucket(bucket_id);
  if (!bucket) return std::unexpected(bucket.error());
  auto range = encode_range(start, end);
  if (!range) return std::unexpected(range.error());
  if (range->start >= range->end) {
    datastore_log().warn("Endtime in event query was same or lower than starttime!");
    return 0;
  }
  bool by_end = by_end_index.value_or(use_endtime_index(*bucket, range->start, range->end, false));
  auto stmt = conn.prepare_cached(by_end ? kCountByEnd : kCountByStart);
  if (!stmt) {
    return std::unexpected(internal(
        fmt::format("Failed to prepare get_event_count SQL statement: {}", stmt.error().text())));
  }
  auto count = [&]() -> std::expected<int64_t, SqliteError> {
    if (auto b = stmt->bind(1, *bucket->bid); !b) return std::unexpected(b.error());
    if (auto b = stmt->bind(2, range->start); !b) return std::unexpected(b.error());
    if (auto b = stmt->bind(3, range->end); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(SqliteError::no_rows());
    return stmt->get_int64(0);
  }();
  if (!count) {
    return std::unexpected(internal(
        fmt::format("Failed to query get_event_count SQL statement: {}", count.error().text())));
  }
  return *count;
}

std::expected<int64_t, DatastoreError> DatastoreInstance::count_through_both_indexes(
    SqliteConnection& conn, const std::string& bucket_id, std::optional<models::DateTime> start) {
  auto by_start = get_event_count(conn, bucket_id, start, std::nullopt, false);
  if (!by_start) return by_start;
  auto by_end = get_event_count(conn, bucket_id, start, std::nullopt, true);
  if (!by_end) return by_end;
  if (*by_start != *by_end) {
    return std::unexpected(internal(fmt::format(
        "The two event indexes of bucket {} disagree: they hold {} and {} events{}; the file is "
        "damaged or holds parts of two versions",
        bucket_id, *by_start, *by_end,
        start ? " that end at or after " + models::datetime_to_json_text(*start) : "")));
  }
  return *by_start;
}

std::expected<models::Event, DatastoreError> DatastoreInstance::get_event(
    SqliteConnection& conn, const std::string& bucket_id, int64_t event_id) {
  auto bucket = get_bucket(bucket_id);
  if (!bucket) return std::unexpected(bucket.error());
  auto stmt = conn.prepare_cached(
      "SELECT id, starttime, endtime, data\n"
      "FROM events\n"
      "WHERE bucketrow = ?1\n"
      "AND id = ?2\n"
      "LIMIT 1\n"
      ";");
  if (!stmt) {
    return std::unexpected(internal(
        fmt::format("Failed to prepare get_event SQL statement: {}", stmt.error().text())));
  }
  auto event = [&]() -> std::expected<models::Event, std::string> {
    if (auto b = stmt->bind(1, *bucket->bid); !b) return std::unexpected(b.error().text());
    if (auto b = stmt->bind(2, event_id); !b) return std::unexpected(b.error().text());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().text());
    if (!*row) return std::unexpected(SqliteError::no_rows().text());
    auto read = event_from_row(*stmt, 0, kMaxNanos, false);
    if (!read) return std::unexpected(read.error().text());
    return std::move(*read);
  }();
  if (!event) {
    return std::unexpected(
        internal(fmt::format("Failed to map get_event SQL statement: {}", event.error())));
  }
  return std::move(*event);
}

namespace {

// replace_last_event's result: whether a row was rewritten.
enum class Replaced { Yes, NoRow };

}  // namespace

// The rewrite of replace_last_event, telling a vanished row apart from other failures.
static std::expected<Replaced, DatastoreError> replace_row(SqliteConnection& conn, int64_t bid,
                                                           int64_t event_id,
                                                           const models::Event& event,
                                                           uint64_t& bytes_written) {
  auto stmt = conn.prepare_cached(
      "UPDATE events\n"
      "SET starttime = ?2, endtime = ?3, data = ?4\n"
      "WHERE bucketrow = ?1 AND id = ?5");
  if (!stmt) {
    return std::unexpected(internal(fmt::format(
        "Failed to prepare replace_last_event SQL statement: {}", stmt.error().text())));
  }
  auto span = encode_span(event);
  if (!span) return std::unexpected(span.error());
  std::string data = models::json_to_string(event.data);
  bytes_written += data.size() + kRowBytes;
  auto changed = [&]() -> std::expected<int64_t, SqliteError> {
    if (auto b = stmt->bind(1, bid); !b) return std::unexpected(b.error());
    if (auto b = stmt->bind(2, span->start); !b) return std::unexpected(b.error());
    if (auto b = stmt->bind(3, span->end); !b) return std::unexpected(b.error());
    if (auto b = stmt->bind(4, std::string_view(data)); !b) return std::unexpected(b.error());
    if (auto b = stmt->bind(5, event_id); !b) return std::unexpected(b.error());
    return stmt->execute();
  }();
  if (!changed) {
    return std::unexpected(internal(fmt::format(
        "Failed to execute replace_last_event SQL statement: {}", changed.error().text())));
  }
  return *changed == 0 ? Replaced::NoRow : Replaced::Yes;
}

static DatastoreError no_row_error(int64_t event_id) {
  return internal(fmt::format(
      "replace_last_event matched 0 rows for event_id {} - cache/DB inconsistency", event_id));
}

std::expected<void, DatastoreError> DatastoreInstance::replace_last_event(
    SqliteConnection& conn, const std::string& bucket_id, int64_t event_id,
    const models::Event& event) {
  auto bucket = get_bucket(bucket_id);
  if (!bucket) return std::unexpected(bucket.error());
  auto replaced = replace_row(conn, *bucket->bid, event_id, event, bytes_written_);
  if (!replaced) return std::unexpected(replaced.error());
  if (*replaced == Replaced::NoRow) return std::unexpected(no_row_error(event_id));
  extend_bucket_bounds(*bucket, event);
  return {};
}

std::expected<models::Event, DatastoreError> DatastoreInstance::heartbeat(
    SqliteConnection& conn, const std::string& bucket_id, models::Event heartbeat, double pulsetime,
    LastHeartbeatCache& last_heartbeat_cache) {
  auto found = bucket_cache_.find(bucket_id);
  if (found == bucket_cache_.end()) {
    return std::unexpected(DatastoreError::no_such_bucket(bucket_id));
  }
  // The cache entry itself: nothing below adds or removes buckets, so the reference stays good.
  models::Bucket& bucket = found->second;
  auto entry = last_heartbeat_cache.try_emplace(bucket_id).first;

  // At most two rounds: a cached last event whose row is gone is dropped, and the heartbeat is
  // then handled against the database's real last event.
  for (int round = 0; round < 2; ++round) {
    const bool from_cache = entry->second.has_value();
    // The last event: the remembered one, changed in place when the heartbeat merges, or the
    // bucket's last row.
    std::optional<models::Event> fetched;
    if (!from_cache) {
      // Read as stored: clipped to the epoch, an event that began before 1970 would be merged and
      // written back with its start moved to 1970.
      auto latest = get_events(conn, bucket_id, std::nullopt, std::nullopt, 1, false);
      if (!latest) return std::unexpected(latest.error());
      if (latest->empty()) {
        std::vector<models::Event> one;
        one.push_back(std::move(heartbeat));
        auto stored = insert_events(conn, bucket_id, std::move(one));
        if (!stored) return std::unexpected(stored.error());
        return std::move(stored->front());
      }
      fetched.emplace(std::move(latest->front()));
    }
    models::Event& last_event = from_cache ? *entry->second : *fetched;

    std::optional<models::Duration> span =
        transform::heartbeat_merged_duration(last_event, heartbeat, pulsetime);
    if (!span) {
      datastore_log().debug("Failed to merge heartbeat");
      std::vector<models::Event> one;
      one.push_back(std::move(heartbeat));
      auto stored = insert_events(conn, bucket_id, std::move(one));
      if (!stored) return std::unexpected(stored.error());
      entry->second = stored->front();
      return std::move(stored->front());
    }
    datastore_log().debug("Merged heartbeat successfully");
    if (!last_event.id) return std::unexpected(internal("last_event has no ID"));
    // The merged event is the last event with the new duration: same id, start and data.
    const models::Duration previous = last_event.duration;
    last_event.duration = *span;
    auto replaced = replace_row(conn, *bucket.bid, *last_event.id, last_event, bytes_written_);
    if (!replaced || *replaced == Replaced::NoRow) last_event.duration = previous;
    if (!replaced) return std::unexpected(replaced.error());
    if (*replaced == Replaced::NoRow) {
      if (from_cache) {
        datastore_log().warn(
            "Cached last event {} of bucket {} is no longer stored; reading the bucket's last "
            "event again",
            *last_event.id, bucket_id);
        entry->second.reset();
        continue;
      }
      return std::unexpected(no_row_error(*last_event.id));
    }
    widen_bounds(bucket, last_event);
    if (!from_cache) entry->second = std::move(*fetched);
    return *entry->second;
  }
  return std::unexpected(internal("heartbeat found no stable last event"));
}

}  // namespace zv::datastore
