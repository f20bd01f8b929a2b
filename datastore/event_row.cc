/*
 * Turns the current row of a statement into an event, or straight into the event's JSON text.
 * Columns are read by position, and the stored end time becomes a duration only after any
 * clipping. The two functions that build events share `row_times`; `append_stored_event_json`
 * reads the columns itself and leaves rows it cannot copy to `event_from_row`. Stepping the
 * statement is left to the caller.
 */
#include "datastore/event_row.h"

#include <algorithm>
#include <array>

#include "datastore/time_encoding.h"
#include "models/json.h"
#include "models/json_forms.h"

namespace zv::datastore {

namespace {

// The id, start and end of a row, the two times cut to the range with `clip`.
std::expected<std::array<int64_t, 3>, DatastoreError> row_times(const SqliteStatement& stmt,
                                                               int64_t range_start,
                                                               int64_t range_end, bool clip) {
  const auto fail = [](std::string description) {
    return std::unexpected(DatastoreError::internal_error(std::move(description)));
  };
  auto id = stmt.get_int64(0);
  if (!id) return fail(id.error().debug_string());
  auto start = stmt.get_int64(1);
  if (!start) return fail(start.error().debug_string());
  auto end = stmt.get_int64(2);
  if (!end) return fail(end.error().debug_string());
  int64_t starttime = *start;
  int64_t endtime = *end;
  // An event from 10 to 50 in the range 20 to 40 becomes 20 to 40, a duration of 20. The start
  // stays at or before the end only for rows that meet the range, so the query has to select just
  // those.
  if (clip) {
    starttime = std::max(starttime, range_start);
    endtime = std::min(endtime, range_end);
  }
  return std::array<int64_t, 3>{*id, starttime, endtime};
}

}  // namespace

std::expected<models::Event, DatastoreError> event_from_row(const SqliteStatement& stmt,
                                                            int64_t range_start, int64_t range_end,
                                                            bool clip, PreviousRow* previous) {
  auto times = row_times(stmt, range_start, range_end, clip);
  if (!times) return std::unexpected(times.error());
  auto text = stmt.get_text_view(3);
  if (!text) return std::unexpected(DatastoreError::internal_error(text.error().debug_string()));
  models::Json data;
  // A row that fails to read returns before `previous` is changed, so the pair of event and text
  // still matches for the row after it. The event pointer must still be valid here, so a caller
  // that keeps events in a growing vector has to set it again after each append.
  if (previous && previous->event && *text == previous->data_text) {
    data = previous->event->data;
  } else {
    auto read = models::parse_json(*text);
    if (!read) {
      return std::unexpected(
          DatastoreError::internal_error("Failed to parse data to JSON: " + read.error().text()));
    }
    // Valid JSON such as `[]` or `3` parses but is refused, as event data must be an object.
    if (!read->is_object()) {
      return std::unexpected(
          DatastoreError::internal_error("Failed to parse data to JSON: data is not an object"));
    }
    data = std::move(*read);
    // The kept text is now this row's while the pointer still names an older event. Left set, it
    // would give the next row with this text the wrong data if the caller dropped this event. The
    // text is copied because the view borrows from the statement's current row.
    if (previous) {
      previous->event = nullptr;  // until the caller keeps this row's event
      previous->data_text.assign(*text);
    }
  }
  const auto [id, starttime, endtime] = *times;
  // Built in one step: a default Event would first make an empty data object of its own.
  return models::Event{id, datetime_from_nanos(starttime),
                       duration_between_nanos(starttime, endtime), std::move(data)};
}

// The data column is never touched, so a row with unreadable data still yields its times here.
std::expected<models::Event, DatastoreError> event_times_from_row(const SqliteStatement& stmt,
                                                                  int64_t range_start,
                                                                  int64_t range_end, bool clip) {
  auto times = row_times(stmt, range_start, range_end, clip);
  if (!times) return std::unexpected(times.error());
  const auto [id, starttime, endtime] = *times;
  return models::Event{id, datetime_from_nanos(starttime),
                       duration_between_nanos(starttime, endtime), models::Json::object()};
}

bool append_stored_event_json(const SqliteStatement& stmt, int64_t range_start, int64_t range_end,
                              std::string& out) {
  auto id = stmt.get_int64(0);
  auto start = stmt.get_int64(1);
  auto end = stmt.get_int64(2);
  auto text = stmt.get_text_view(3);
  // Every check comes before the first write to `out`, so a false return leaves it unchanged.
  if (!id || !start || !end || !text) return false;
  // The test for empty text must precede `front()`, which is undefined on an empty view. The brace
  // test keeps out canonical text that is not an object, such as `[]`.
  if (text->empty() || text->front() != '{' || !models::json_is_canonical(*text)) return false;
  int64_t starttime = std::max(*start, range_start);
  int64_t endtime = std::min(*end, range_end);
  // The head stops where the data value belongs; the stored text fills that place and the last
  // brace closes the event.
  models::write_event_json_head(out, *id, datetime_from_nanos(starttime),
                                duration_between_nanos(starttime, endtime));
  out += *text;
  out.push_back('}');
  return true;
}

}  // namespace zv::datastore
