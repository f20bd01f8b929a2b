// Reading one stored event from a statement whose columns are id, starttime, endtime, data.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "datastore/datastore_error.h"
#include "datastore/sqlite.h"
#include "models/event.h"

namespace zv::datastore {

// What a reader of many rows keeps of the row read before: a row whose data text is the same (a
// run of events of one window) copies that event's data instead of reading the text again.
struct PreviousRow {
  const models::Event* event = nullptr;  // the event read from it, where the caller now keeps it
  std::string data_text;                 // the data text it was read from
};

// The event of the current row. With `clip`, its start is raised to `range_start` and its end
// lowered to `range_end` first. Fails with `InternalError` and a description when a column has the
// wrong type or the data is not a JSON object. With `previous`, its data text is kept there (the
// caller then points `previous->event` at the event it keeps).
std::expected<models::Event, DatastoreError> event_from_row(const SqliteStatement& stmt,
                                                            int64_t range_start, int64_t range_end,
                                                            bool clip,
                                                            PreviousRow* previous = nullptr);

// Appends the current row's event as write_event_json writes it, cut to the range as with `clip`,
// when its data is stored exactly as write_json writes it: the data text is copied as stored.
// The same without the data column: the data is an empty object.
std::expected<models::Event, DatastoreError> event_times_from_row(const SqliteStatement& stmt,
                                                                  int64_t range_start,
                                                                  int64_t range_end, bool clip);
// Appends nothing and returns false for every other row, which event_from_row then reads.
bool append_stored_event_json(const SqliteStatement& stmt, int64_t range_start, int64_t range_end,
                              std::string& out);

}  // namespace zv::datastore
