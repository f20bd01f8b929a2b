// Reading one stored event from a statement whose columns are id, starttime, endtime, data.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "datastore/datastore_error.h"
#include "datastore/sqlite.h"
#include "models/event.h"

namespace zv::datastore {

// The event of the current row. With `clip`, its start is raised to `range_start` and its end
// lowered to `range_end` first. Fails with `InternalError` and a description when a column has the
// wrong type or the data is not a JSON object.
std::expected<models::Event, DatastoreError> event_from_row(const SqliteStatement& stmt,
                                                            int64_t range_start, int64_t range_end,
                                                            bool clip);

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
