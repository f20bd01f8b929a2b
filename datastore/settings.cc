// The key-value settings table of the SQL layer.
#include <fmt/format.h>

#include "datastore/datastore_instance.h"
#include "datastore/sql_log.h"
#include "models/datetime.h"

namespace zv::datastore {

// A key without a row gives `no_such_key`, so callers can tell it from a failed query. A stored
// NULL or blob cannot be read as text and counts as a failed query, not as a missing key.
std::expected<std::string, DatastoreError> DatastoreInstance::get_value(SqliteConnection& conn,
                                                                        const std::string& key) {
  auto stmt = conn.prepare_cached("\n                SELECT * FROM key_value WHERE KEY = ?1");
  if (!stmt) {
    return std::unexpected(DatastoreError::internal_error(
        fmt::format("Failed to prepare get_value SQL statement: {}", stmt.error().text())));
  }
  auto failed = [&] {
    return std::unexpected(
        DatastoreError::internal_error(fmt::format("Get value query failed for key {}", key)));
  };
  if (!stmt->bind(1, std::string_view(key))) return failed();
  auto row = stmt->step();
  if (!row) return failed();
  if (!*row) return std::unexpected(DatastoreError::no_such_key(key));
  // SELECT * gives the columns in table order (key, value, last_modified), so index 1 is the value
  // only as long as that order stands.
  auto value = stmt->get_text(1);
  if (!value) return failed();
  return std::move(*value);
}

// `pattern` is a LIKE pattern with % and _ as wildcards, so `settings._` finds settings.a but not
// settings.b_c. A failure while stepping ends the call with an error; a row that cannot be read is
// logged and left out, so the other settings still come back.
std::expected<KeyValues, DatastoreError> DatastoreInstance::get_values(SqliteConnection& conn,
                                                                       const std::string& pattern) {
  auto stmt = conn.prepare_cached("SELECT key, value FROM key_value WHERE key LIKE ?");
  if (!stmt) {
    return std::unexpected(DatastoreError::internal_error(
        fmt::format("Failed to prepare get_value SQL statement: {}", stmt.error().text())));
  }
  if (!stmt->bind(1, std::string_view(pattern))) {
    return std::unexpected(DatastoreError::internal_error("Failed to get settings"));
  }
  KeyValues values;
  while (true) {
    auto row = stmt->step();
    if (!row) {
      return std::unexpected(DatastoreError::internal_error(
          fmt::format("Failed to get settings: {}", row.error().text())));
    }
    if (!*row) break;
    auto key = stmt->get_text(0);
    auto value = stmt->get_text(1);
    if (!key || !value) {
      datastore_log().warn("Skipping a setting that cannot be read as text: {}",
                           (key ? value.error() : key.error()).text());
      continue;
    }
    // LIKE folds ASCII case; only keys that really begin with "settings." are settings.
    if (!key->starts_with("settings.")) continue;
    values.insert_or_assign(std::move(*key), std::move(*value));
  }
  return values;
}

// A key that is already stored has its row replaced, so it keeps one row and gets a new
// last_modified.
std::expected<void, DatastoreError> DatastoreInstance::insert_value(SqliteConnection& conn,
                                                                    const std::string& key,
                                                                    const std::string& value) {
  auto stmt = conn.prepare_cached(
      "INSERT OR REPLACE INTO key_value(key, value, last_modified)\n"
      "VALUES (?1, ?2, ?3)");
  if (!stmt) {
    return std::unexpected(DatastoreError::internal_error(
        fmt::format("Failed to prepare insert_value SQL statement: {}", stmt.error().text())));
  }
  // The divisor of a billion nanoseconds gives whole Unix seconds. If the time cannot be given, 0
  // is stored and the write goes on.
  int64_t now = models::datetime_unix_floor(models::datetime_now(), 1'000'000'000).value_or(0);
  // The first failing bind or the failed execution ends the lambda, so all of them share the one
  // error message below.
  auto done = [&]() -> std::expected<int64_t, SqliteError> {
    if (auto b = stmt->bind(1, std::string_view(key)); !b) return std::unexpected(b.error());
    if (auto b = stmt->bind(2, std::string_view(value)); !b) return std::unexpected(b.error());
    if (auto b = stmt->bind(3, now); !b) return std::unexpected(b.error());
    return stmt->execute();
  }();
  if (!done) {
    return std::unexpected(DatastoreError::internal_error(
        fmt::format("Failed to insert key-value pair: {}: {}", key, done.error().text())));
  }
  // Reached only after a successful write. Key and value bytes count, without the row's overhead:
  // "settings.x" with the value "1" adds 11.
  bytes_written_ += key.size() + value.size();
  return {};
}

}  // namespace zv::datastore
