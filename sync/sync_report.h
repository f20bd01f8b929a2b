// The report of one sync pass, as the pass fills it and the sync program stores and shows it: the
// direction, each peer's outcome with the buckets it brought, the buckets pushed and the warnings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/datetime.h"

namespace zv::sync {

// The direction of a pass.
enum class SyncMode { Push, Pull, Both };

// "push", "pull", "both".
std::string_view sync_mode_text(SyncMode mode);

// One synced bucket: the destination bucket's id, how much its event count grew, and where the
// transfer resumed (none when it copied from the beginning).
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
using PeerOutcome = std::variant<PeerImported, PeerSkipped, PeerFailedOutcome>;

// One peer of a pass; `buckets` is empty unless it was imported.
struct PeerReport {
  std::string device_id;
  std::string hostname;
  std::string path;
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
};

// A report started now: started = finished = the current time, nothing else filled.
SyncReport new_sync_report(SyncMode mode);

// Appends the texts to the report's warnings in order, each logged at warn (zv_sync::report).
void add_report_warnings(SyncReport& report, std::vector<std::string> warnings);

// Folds `other` into `target`: the earlier start, the later finish, Both when the modes differ,
// and other's peers, pushed buckets and warnings after target's.
void merge_reports(SyncReport& target, SyncReport other);

}  // namespace zv::sync
