// The last-sync report of this run's profile: where it lies, and its reading and writing there.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "sync/sync_error.h"
#include "sync/sync_report.h"

namespace zv::sync {

// ZV_SYNC_LAST_REPORT when set and not empty, else <data dir>/zv-sync/last-sync-report.json.
std::expected<std::filesystem::path, SyncError> last_report_path();
// write_last_report and read_last_report at last_report_path().
void write_last_report(const SyncReport& report);
std::expected<std::optional<SyncReport>, SyncError> read_last_report();

}  // namespace zv::sync
