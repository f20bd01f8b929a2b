// The transfer of one bucket's events into its destination bucket. It resumes at the end of the
// destination's newest event, first repairs the events of the seven days before that point whose
// data changed in the source, then copies the source's events from that point on in pages of at
// most 5000, drops at the boundary what the destination already holds, and hands the oldest event
// over as a heartbeat so that an event that kept growing is extended rather than doubled.
//
// Pages are found newest first but written oldest first: the bounds are found by reading the
// source only, so a transfer that stops halfway leaves the destination with a gapless prefix and
// the next transfer resumes exactly where it stopped. A full page of events that all start at one
// instant is followed by all the events of that instant, so none is lost; the window then moves
// past that instant.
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
inline constexpr std::uint64_t kBoundaryFetch = 2000;

// Copies the new events of `source_bucket` into `dest_bucket`; the report's count is the growth of
// the destination's event count. The first failing store operation ends the call with its text;
// what was written until then stays.
std::expected<BucketReport, SyncError> sync_bucket(const AccessMethod& source,
                                                   const AccessMethod& destination,
                                                   const models::Bucket& source_bucket,
                                                   const models::Bucket& dest_bucket,
                                                   std::optional<models::DateTime> start);

}  // namespace zv::sync
