// What one database file of the sync folder holds, for the status command: its buckets, the host
// they come from, how many events and how recent. One aggregate query on a read-only connection
// of its own, without the event store's worker; the file is never changed or created, and is
// treated as untrusted (defensive mode, no schema functions, no extensions).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/datetime.h"
#include "sync/sync_error.h"

namespace zv::sync {

struct DbSummary {
  std::vector<std::string> bucket_names;      // in row order
  std::vector<std::string> bucket_hostnames;  // of each bucket, in the same order
  std::optional<std::string> hostname;        // the first neither empty nor "unknown"
  std::uint64_t bucket_count = 0;
  std::int64_t event_count = 0;
  std::optional<models::DateTime> newest_end;  // the latest event end; none without events
};

// "failed to open {} read-only: {}", "schema query failed on {}: {}", or the engine's text alone
// when reading the rows fails; for an empty file "{} is empty (0 bytes): …", and for one of a
// newer schema version "{} was made by a newer zv-sync (…)".
std::expected<DbSummary, SyncError> read_db_summary(const std::filesystem::path& path);

}  // namespace zv::sync
