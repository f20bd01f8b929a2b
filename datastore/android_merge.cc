// Bringing the android watcher's old bucket names ("zv-watcher-android-test...") to the current
// ones ("zv-watcher-android..."): rename when the current name is free, else move every event
// that overlaps no other event into the current bucket and drop the legacy bucket once empty.
#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "datastore/datastore_instance.h"
#include "datastore/sql_log.h"

namespace zv::datastore {

namespace {

constexpr std::string_view kLegacyPrefix = "zv-watcher-android-test";
constexpr std::string_view kCurrentPrefix = "zv-watcher-android";
constexpr size_t kMoveBatch = 500;

struct MergeRow {
  int64_t id = 0;
  int64_t start = 0;
  int64_t end = 0;
  bool legacy = false;
};

// Marks the rows that overlap another row. Rows come sorted by start. Positive-length rows
// overlap when each starts before the other ends; a row that is not longer than zero is the
// instant of its start and overlaps a positive row strictly around it.
std::vector<bool> mark_conflicts(const std::vector<MergeRow>& rows) {
  std::vector<bool> marked(rows.size(), false);
  // Active rows: (end, position, group), smallest end on top.
  using Entry = std::tuple<int64_t, size_t, uint64_t>;
  std::vector<Entry> heap;
  auto cmp = std::greater<Entry>();
  uint64_t group = 0;
  for (size_t pos = 0; pos < rows.size(); ++pos) {
    const MergeRow& r = rows[pos];
    while (!heap.empty() && std::get<0>(heap.front()) <= r.start) {
      std::pop_heap(heap.begin(), heap.end(), cmp);
      auto [end, row, g] = heap.back();
      heap.pop_back();
      if (g < group) marked[row] = true;
    }
    if (!heap.empty()) {
      if (r.end > r.start) {
        marked[pos] = true;
        ++group;
      } else {
        bool any = false;
        for (const Entry& active : heap) {
          size_t row = std::get<1>(active);
          if (rows[row].start < r.start) {
            marked[row] = true;
            any = true;
          }
        }
        if (any) marked[pos] = true;
      }
    }
    heap.emplace_back(r.end, pos, group);
    std::push_heap(heap.begin(), heap.end(), cmp);
  }
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), cmp);
    auto [end, row, g] = heap.back();
    heap.pop_back();
    if (g < group) marked[row] = true;
  }
  return marked;
}

DatastoreError internal(std::string message) {
  return DatastoreError::internal_error(std::move(message));
}

}  // namespace

std::expected<int64_t, DatastoreError> DatastoreInstance::merge_legacy_android_buckets(
    SqliteConnection& conn, LastHeartbeatCache& last_heartbeat_cache) {
  datastore_log().info("Migrating '{}' bucket names to '{}'", kLegacyPrefix, kCurrentPrefix);
  std::vector<std::string> legacy_ids;
  for (const auto& [id, bucket] : bucket_cache_) {
    if (id.starts_with(kLegacyPrefix)) legacy_ids.push_back(id);
  }
  // A failure midway leaves its earlier renames and moves in the open transaction, so the cache
  // is reloaded after a failure as well as after success.
  std::expected<int64_t, DatastoreError> result = [&]() -> std::expected<int64_t, DatastoreError> {
    int64_t count = 0;
    for (const std::string& legacy_id : legacy_ids) {
      // The prefix is at the start, so the first occurrence is the prefix itself.
      std::string current_id = std::string(kCurrentPrefix) + legacy_id.substr(kLegacyPrefix.size());
      // Whatever happens to these two buckets, their cached last events may be stale afterwards.
      last_heartbeat_cache.erase(legacy_id);
      last_heartbeat_cache.erase(current_id);

      if (!bucket_cache_.contains(current_id)) {
        auto fail = [&](const SqliteError& error) {
          return std::unexpected(internal(fmt::format("Failed to rename bucket '{}' to '{}': {}",
                                                      legacy_id, current_id, error.text())));
        };
        auto stmt = conn.prepare("UPDATE buckets SET name = ?1 WHERE name = ?2");
        if (!stmt) return fail(stmt.error());
        if (auto b = stmt->bind(1, std::string_view(current_id)); !b) return fail(b.error());
        if (auto b = stmt->bind(2, std::string_view(legacy_id)); !b) return fail(b.error());
        if (auto done = stmt->execute(); !done) return fail(done.error());
        datastore_log().info("Renamed legacy bucket '{}' to '{}'", legacy_id, current_id);
        ++count;
        continue;
      }

      const int64_t legacy_bid = *bucket_cache_.at(legacy_id).bid;
      const int64_t current_bid = *bucket_cache_.at(current_id).bid;

      std::vector<MergeRow> rows;
      {
        auto fail = [&](const std::string& error) {
          return std::unexpected(internal(
              fmt::format("Failed to find mergeable events in '{}': {}", legacy_id, error)));
        };
        auto stmt = conn.prepare(
            "SELECT id, starttime, endtime, bucketrow FROM events\n"
            "WHERE bucketrow IN (?1, ?2)\n"
            "ORDER BY starttime ASC, id ASC");
        if (!stmt) return fail(stmt.error().text());
        if (auto b = stmt->bind(1, legacy_bid); !b) return fail(b.error().text());
        if (auto b = stmt->bind(2, current_bid); !b) return fail(b.error().text());
        while (true) {
          auto row = stmt->step();
          if (!row) return fail(row.error().text());
          if (!*row) break;
          auto id = stmt->get_int64(0);
          auto start = stmt->get_int64(1);
          auto end = stmt->get_int64(2);
          auto bucketrow = stmt->get_int64(3);
          if (!id || !start || !end || !bucketrow) {
            const SqliteError& e = !id      ? id.error()
                                   : !start ? start.error()
                                   : !end   ? end.error()
                                            : bucketrow.error();
            return fail(e.text());
          }
          rows.push_back({*id, *start, *end, *bucketrow == legacy_bid});
        }
      }

      std::vector<bool> marked = mark_conflicts(rows);
      std::vector<int64_t> to_move;
      for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].legacy && !marked[i]) to_move.push_back(rows[i].id);
      }
      for (size_t first = 0; first < to_move.size(); first += kMoveBatch) {
        size_t n = std::min(kMoveBatch, to_move.size() - first);
        // Only placeholders go into the text; the ids are bound.
        std::string placeholders;
        for (size_t k = 0; k < n; ++k) {
          if (k > 0) placeholders += ", ";
          placeholders += fmt::format("?{}", k + 2);
        }
        std::string sql =
            fmt::format("UPDATE events SET bucketrow = ?1 WHERE id IN ({})", placeholders);
        auto fail = [&](const SqliteError& error) {
          return std::unexpected(internal(fmt::format("Failed to merge bucket '{}' into '{}': {}",
                                                      legacy_id, current_id, error.text())));
        };
        auto stmt = conn.prepare_cached(sql);
        if (!stmt) return fail(stmt.error());
        if (auto b = stmt->bind(1, current_bid); !b) return fail(b.error());
        for (size_t k = 0; k < n; ++k) {
          if (auto b = stmt->bind(static_cast<int>(k + 2), to_move[first + k]); !b) {
            return fail(b.error());
          }
        }
        if (auto done = stmt->execute(); !done) return fail(done.error());
      }

      int64_t leftover = 0;
      {
        auto fail = [&](const SqliteError& error) {
          return std::unexpected(internal(
              fmt::format("Failed to count leftover events in '{}': {}", legacy_id, error.text())));
        };
        auto stmt = conn.prepare("SELECT COUNT(*) FROM events WHERE bucketrow = ?1");
        if (!stmt) return fail(stmt.error());
        if (auto b = stmt->bind(1, legacy_bid); !b) return fail(b.error());
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return fail(SqliteError::no_rows());
        auto n = stmt->get_int64(0);
        if (!n) return fail(n.error());
        leftover = *n;
      }
      if (leftover > 0) {
        datastore_log().warn(
            "Partially merged '{}' into '{}'; {} overlapping event(s) remain in the legacy bucket",
            legacy_id, current_id, leftover);
        continue;
      }
      auto fail = [&](const SqliteError& error) {
        return std::unexpected(internal(
            fmt::format("Failed to remove merged bucket '{}': {}", legacy_id, error.text())));
      };
      auto stmt = conn.prepare("DELETE FROM buckets WHERE id = ?1");
      if (!stmt) return fail(stmt.error());
      if (auto b = stmt->bind(1, legacy_bid); !b) return fail(b.error());
      if (auto done = stmt->execute(); !done) return fail(done.error());
      datastore_log().info("Merged legacy bucket '{}' into '{}'", legacy_id, current_id);
      ++count;
    }
    return count;
  }();
  if (!legacy_ids.empty()) {
    if (auto loaded = get_stored_buckets(conn); !loaded && result) {
      return std::unexpected(loaded.error());
    }
  }
  return result;
}

}  // namespace zv::datastore
