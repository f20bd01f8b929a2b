// The one-time import of the database file an older, separate server kept
// ("peewee-sqlite.v2.db" under the data folder, in "zorvek/zv-server"). It runs only on a store
// whose database was new at open, copies every legacy bucket and its events through the SQL
// layer, and only ever reads the legacy file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "datastore/datastore_instance.h"
#include "datastore/sqlite.h"

namespace zv::datastore {

// Why an import stopped.
struct LegacyImportError {
  enum class Kind {
    SQLPrepareError,  // a statement could not be prepared: the SQL error's text
    SQLMapError,      // a statement could not be run with its parameters
    ImportError,      // any other failure: the data folder, the file, a row, the store
  };
  Kind kind = Kind::ImportError;
  std::string message;

  const std::string& text() const { return message; }
};

// The variant name and the quoted text: SQLPrepareError("...").
std::string to_string(const LegacyImportError& error);

enum class LegacyImportOutcome { NothingToDo, Done, Failed };

// The legacy file's place: DATA/zorvek/zv-server/peewee-sqlite.v2.db, or none when the data
// folder cannot be determined.
std::optional<std::filesystem::path> legacy_database_path();

// Runs the import once when the instance's database was new at open (and clears that flag), then
// reloads the bucket cache. Logs the outcome under zv_datastore::datastore.
LegacyImportOutcome run_legacy_import(DatastoreInstance& instance, SqliteConnection& conn);

// Copies the legacy file's buckets and events into the store; a missing file is no error.
std::expected<void, LegacyImportError> import_legacy_database(DatastoreInstance& instance,
                                                              SqliteConnection& conn);

}  // namespace zv::datastore
