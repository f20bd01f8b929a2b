// The transfer of one bucket's events into its destination bucket. It resumes at the end of the
// destination's newest event, first repairs the events of the seven days before that point whose
// data changed in the source, then pairs every event of both sides that reaches the destination's
// newest start: what the destination holds is passed over, an event that grew or was edited since
// replaces its old version, and the rest is new. Then it copies the source's events that start
// later in pages of at most 5000. So after any sequence of passes the destination holds each source
// event once, in its latest version, and a pass with nothing new writes nothing.
//
// Pages are found newest first but written oldest first: the bounds are found by reading the
// source only (its events' times alone where it can), so a transfer that stops halfway leaves the
// destination with a gapless prefix and the next transfer resumes exactly where it stopped. Each
// page is written while the next is read. A full page of events that all start at one instant is
// followed by all the events of that instant, so none is lost; the window then moves past that
// instant. A copy into an empty bucket hands its first event over as a heartbeat.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "models/bucket.h"
#include "models/datetime.h"
#include "sync/access_method.h"
#include "sync/sync_error.h"
#include "sync/sync_report.h"

namespace zv::sync {

inline constexpr std::uint64_t kPageSize = 5000;
inline constexpr std::size_t kInsertChunk = 5000;
inline constexpr std::int64_t kReconcileWindowSeconds = 604'800;

// Copies the new events of `source_bucket` into `dest_bucket`; the report's count is the growth of
// the destination's event count. The first failing store operation ends the call with its text;
// what was written until then stays.
std::expected<BucketReport, SyncError> sync_bucket(const AccessMethod& source,
                                                   const AccessMethod& destination,
                                                   const models::Bucket& source_bucket,
                                                   const models::Bucket& dest_bucket,
                                                   std::optional<models::DateTime> start);

}  // namespace zv::sync
