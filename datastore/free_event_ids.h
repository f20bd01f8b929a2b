// The event ids that no event holds, for when the id counter has no larger id to give: the
// counter reaches models::kMaxEventId as soon as one event is stored under that id, and a store
// that then refused every new event would stop recording for good. The free ids are handed out
// one at a time: first those above the largest id held, then the gaps below it from the top
// down. Every id is checked against the table as it is handed out, so an id that an event took
// meanwhile (one a client gave) is passed over; what the object keeps is only where to look next.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "datastore/sqlite.h"
#include "models/event.h"

namespace zv::datastore {

class FreeEventIds {
 public:
  // Free ids from `lowest` to `highest`, both included; reads the largest id held among them.
  static std::expected<FreeEventIds, SqliteError> start(SqliteConnection& conn, int64_t lowest = 1,
                                                        int64_t highest = models::kMaxEventId);

  // The next id that no event holds, or none when every id of the range is held.
  std::expected<std::optional<int64_t>, SqliteError> next(SqliteConnection& conn);

  // The largest id handed out or held when the search started.
  int64_t highest_taken() const { return highest_taken_; }

 private:
  FreeEventIds(int64_t lowest, int64_t highest, int64_t held)
      : lowest_(lowest), highest_(highest), up_(held + 1), down_(held - 1), highest_taken_(held) {}

  int64_t lowest_;
  int64_t highest_;
  int64_t up_;    // the next id to try above the largest held at the start
  int64_t down_;  // the next id to try below it, once the range above is used up
  int64_t highest_taken_;
};

}  // namespace zv::datastore
