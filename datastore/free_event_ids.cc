/*
 * Finds unused event ids by walking the held ones in order and stopping at the first number that
 * is missing. start places two cursors around the largest held id of the range; next moves the
 * upper one to the end of the range before it turns to the lower one. Handing out an id reserves
 * nothing in the table, but the cursor moves past it, so one object does not give the same id
 * twice.
 */
#include "datastore/free_event_ids.h"

#include <algorithm>

namespace zv::datastore {
namespace {

// Walks the held ids from `from` in the order of `sql` (ascending or descending, bounded by ?2)
// and gives the first id not held, counting by `step`; `past` when the range ends first.
std::expected<int64_t, SqliteError> first_gap(SqliteConnection& conn, const char* sql, int64_t from,
                                              int64_t bound, int64_t step) {
  // One step beyond the bound, used as the mark for "no gap"; it must still fit in int64_t.
  const int64_t past = bound + step;
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, from); !b) return std::unexpected(b.error());
  if (auto b = stmt->bind(2, bound); !b) return std::unexpected(b.error());
  int64_t want = from;
  while (want != past) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto id = stmt->get_int64(0);
    if (!id) return std::unexpected(id.error());
    // The first mismatch is the gap: from 4 upwards with 4, 5 and 7 held, want is 6 when 7 is
    // read.
    if (*id != want) break;
    want += step;
  }
  return want;
}

}  // namespace

std::expected<FreeEventIds, SqliteError> FreeEventIds::start(SqliteConnection& conn, int64_t lowest,
                                                             int64_t highest) {
  auto stmt = conn.prepare("SELECT max(id) FROM events WHERE id >= ?1 AND id <= ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, lowest); !b) return std::unexpected(b.error());
  if (auto b = stmt->bind(2, highest); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  std::optional<int64_t> held;
  if (*row) {
    auto value = stmt->get_optional_int64(0);
    if (!value) return std::unexpected(value.error());
    held = *value;
  }
  // max() over no rows gives NULL, so an empty range counts as held at lowest - 1: the upper
  // cursor starts at lowest and nothing is left to try below.
  return FreeEventIds(lowest, highest, held.value_or(lowest - 1));
}

std::expected<std::optional<int64_t>, SqliteError> FreeEventIds::next(SqliteConnection& conn) {
  if (up_ <= highest_) {
    auto gap = first_gap(conn, "SELECT id FROM events WHERE id >= ?1 AND id <= ?2 ORDER BY id", up_,
                         highest_, 1);
    if (!gap) return std::unexpected(gap.error());
    if (*gap <= highest_) {
      up_ = *gap + 1;
      highest_taken_ = std::max(highest_taken_, *gap);
      return *gap;
    }
    // Marks the upper part as used up, so later calls go straight to the gaps below.
    up_ = highest_ + 1;
  }
  if (down_ < lowest_) return std::nullopt;
  auto gap = first_gap(conn, "SELECT id FROM events WHERE id <= ?1 AND id >= ?2 ORDER BY id DESC",
                       down_, lowest_, -1);
  if (!gap) return std::unexpected(gap.error());
  if (*gap < lowest_) {
    down_ = lowest_ - 1;
    return std::nullopt;
  }
  down_ = *gap - 1;
  return *gap;
}

}  // namespace zv::datastore
