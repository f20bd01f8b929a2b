// The database format's version steps. A database moves only forward through the versions 0 to
// 6 (`PRAGMA user_version`); one open runs every missing step in order.
#pragma once

#include <expected>

#include "datastore/datastore_error.h"
#include "datastore/sqlite.h"

namespace zv::datastore {

// Brings the schema to the current version when `migrate` is true; without it, checks that the
// database already has it (`Uninitialized` for an empty one, `OldDbVersion` for another version).
// A database newer than the current version is used as it is when `migrate` is true. The result
// tells whether the database was empty (version 0 or below) with migrations allowed.
std::expected<bool, DatastoreError> prepare_schema(SqliteConnection& conn, bool migrate);

// Mends a database whose event id counter was pushed beyond models::kMaxEventId by an explicit
// id (every insert without an id would then fail): events above the bound get the next free
// ids below it, and the counter is set back to the largest stored id. Gives the number of events
// that got a new id; a sound database is only read.
std::expected<int64_t, DatastoreError> repair_event_ids(SqliteConnection& conn);

}  // namespace zv::datastore
