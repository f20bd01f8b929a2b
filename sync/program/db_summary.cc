/*
 * Reads one database file into a DbSummary, or returns a text that says why it cannot. Checks that
 * need no database come first, then the file is opened read-only and its schema version is
 * compared, and only then does the query run. It yields one row per bucket, which the loop folds
 * into the lists, the total and the newest end.
 */
#include "sync/program/db_summary.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "datastore/sqlite.h"
#include "datastore/worker.h"
#include "platform/regular_file.h"
#include "sync/paths.h"
#include "sync/sync_databases.h"

namespace zv::sync {

using datastore::SqliteConnection;

namespace {

// The LEFT JOIN keeps buckets without events: their row has a count of 0, since COUNT(events.id)
// skips NULL, and a NULL maximum. COUNT(*) would count such a bucket as one event.
constexpr const char* kSummarySql =
    "SELECT buckets.name, buckets.hostname,\n"
    "                    COUNT(events.id),\n"
    "                    MAX(events.endtime)\n"
    "             FROM buckets\n"
    "             LEFT JOIN events ON events.bucketrow = buckets.id\n"
    "             GROUP BY buckets.id";

// Division truncates toward zero, so -1'500'000'000 splits into -1 and -500'000'000, and the
// negative rest gives no date. A whole negative second such as -2'000'000'000 leaves rest 0 and is
// converted.
std::optional<models::DateTime> from_unix_nanos(std::int64_t nanos) {
  const std::int64_t secs = nanos / 1'000'000'000;
  const std::int64_t rest = nanos % 1'000'000'000;
  if (rest < 0) return std::nullopt;
  return models::datetime_from_unix_seconds(secs, static_cast<std::uint32_t>(rest));
}

}  // namespace

std::expected<DbSummary, SyncError> read_db_summary(const std::filesystem::path& path) {
  const std::string& name = path.native();
  const std::string shown = path_text(path);
  // SQLite takes the name as a C string, which would end at the NUL and name another file.
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(
        fmt::format("failed to open {} read-only: path holds a NUL character", shown));
  }
  // Has to come before the open, because opening a FIFO can block until a writer appears.
  if (auto regular = platform::check_regular_file(path); !regular) {
    return std::unexpected(fmt::format("failed to open {} read-only: {}", shown, regular.error()));
  }
  std::error_code ec;
  // When the size cannot be read, file_size returns its error value, not 0, so the open below
  // reports the problem. SQLite would accept a file of zero bytes as a database without tables.
  if (std::filesystem::file_size(path, ec) == 0 && !ec) {
    return std::unexpected(not_arrived_text(shown));
  }
  // Immutable and read-only, as every peer file is opened: nothing is created beside the file
  // (no -wal, no -shm) and no lock is taken.
  auto conn = datastore::open_read_only_connection(name);
  if (!conn) {
    return std::unexpected(
        fmt::format("failed to open {} read-only: {}", shown, conn.error().text()));
  }
  sqlite3_extended_result_codes(conn->handle(), 1);
  if (auto set = conn->set_busy_timeout(5000); !set) return std::unexpected(set.error().text());
  // A file of a newer program cannot be pulled until this device is updated: it says so rather
  // than what it holds.
  if (auto version = conn->pragma_int("user_version"); version && *version > kSupportedDbVersion) {
    return std::unexpected(fmt::format("{} was {}", shown, version_mismatch_text(*version)));
  }
  auto stmt = conn->prepare(kSummarySql);
  if (!stmt) {
    return std::unexpected(
        fmt::format("schema query failed on {}: {}", shown, stmt.error().text()));
  }
  DbSummary summary;
  std::optional<std::int64_t> newest;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().text());
    if (!*row) break;
    auto bucket = stmt->get_text(0);
    if (!bucket) return std::unexpected(bucket.error().text());
    auto hostname = stmt->get_text(1);
    if (!hostname) return std::unexpected(hostname.error().text());
    auto count = stmt->get_int64(2);
    if (!count) return std::unexpected(count.error().text());
    auto end = stmt->get_optional_int64(3);
    if (!end) return std::unexpected(end.error().text());
    summary.bucket_names.push_back(std::move(*bucket));
    // Copied, not moved, because the same string may still become the summary's host name below.
    summary.bucket_hostnames.push_back(*hostname);
    summary.event_count += *count;
    // The maximum of a bucket without events is NULL and must not count as a time.
    if (*end && (!newest || **end > *newest)) newest = **end;
    if (!summary.hostname && !hostname->empty() && *hostname != "unknown") {
      summary.hostname = std::move(*hostname);
    }
  }
  summary.bucket_count = summary.bucket_names.size();
  if (newest) summary.newest_end = from_unix_nanos(*newest);
  return summary;
}

}  // namespace zv::sync
