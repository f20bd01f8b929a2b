// The report of one sync pass (or of several merged passes) and its file, last-sync-report.json,
// which a daemon, a manual sync and the status command may share: each write renames a complete
// temporary file over it, so a reader sees the old report or the new one, never a part.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/datetime.h"
#include "sync/sync_error.h"
#include "sync/sync_mode.h"

namespace zv::sync {

struct BucketReport {
  std::string bucket_id;
  std::int64_t events_new = 0;
  std::optional<models::DateTime> resumed_at;
  friend bool operator==(const BucketReport&, const BucketReport&) = default;
};

struct PeerImported {
  friend bool operator==(const PeerImported&, const PeerImported&) = default;
};
struct PeerSkipped {
  std::string reason;
  friend bool operator==(const PeerSkipped&, const PeerSkipped&) = default;
};
struct PeerFailedOutcome {
  std::string error;
  friend bool operator==(const PeerFailedOutcome&, const PeerFailedOutcome&) = default;
};
// What became of one peer: imported, skipped before pulling (with the reason) or failed.
using PeerOutcome = std::variant<PeerImported, PeerSkipped, PeerFailedOutcome>;

struct PeerReport {
  std::string device_id;
  std::string hostname;
  std::string path;  // the peer's database file, as the pass recorded it
  PeerOutcome outcome;
  std::vector<BucketReport> buckets;
  friend bool operator==(const PeerReport&, const PeerReport&) = default;
};

struct SyncReport {
  models::DateTime started;
  models::DateTime finished;
  SyncMode mode = SyncMode::Both;
  std::vector<PeerReport> peers;
  std::vector<BucketReport> pushed;
  std::vector<std::string> warnings;
  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

// A fresh report: started and finished now, empty lists.
SyncReport new_sync_report(SyncMode mode);

std::string report_summary(const SyncReport& report);
std::int64_t report_total_events(const SyncReport& report);
void merge_reports(SyncReport& target, SyncReport other);
void add_report_warnings(SyncReport& report, std::vector<std::string> warnings);
// "pull from <host> failed: <error>"; without a host (every peer of the folder) "pull failed:
// <error>".
void add_pull_failure(SyncReport& report, std::string_view host, std::string_view error);
void add_pull_failure(SyncReport& report, std::string_view error);
void add_push_failure(SyncReport& report, std::string_view error);

// The file's JSON text: pretty-printed, every member present, no final line break.
std::string sync_report_json(const SyncReport& report);
// Reads a report text; the error names the fault and its line and column.
std::expected<SyncReport, SyncError> parse_sync_report(std::string_view text);

// The report file at `path` (the caller's lookup of it, which may have failed). Writing replaces
// the file durably; a failure is logged, never returned.
void write_last_report(const std::expected<std::filesystem::path, SyncError>& path,
                       const SyncReport& report);
// The stored report; none when the file does not exist; an error when it cannot be read or parsed.
std::expected<std::optional<SyncReport>, SyncError> read_last_report(
    const std::expected<std::filesystem::path, SyncError>& path);

}  // namespace zv::sync
