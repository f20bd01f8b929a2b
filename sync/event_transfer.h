// The transfer of one bucket's events into its destination bucket. It resumes at the
// destination's newest event among those that start at most a day after this device's clock; an
// event further ahead was stamped by a clock that was wrong, and resuming after it would pass over
// everything recorded once the clock was right again. First it pairs by content the events of both
// sides that start in the week before that newest start: what the destination holds is passed
// over, an event that grew or was edited since replaces its old version, and an event it lacks
// (one recorded after a clock went back) is copied. Then it pairs every
// event of both sides that reaches the destination's newest start, the same way, and copies the
// source's events that start later, up to a day after the clock, in pages of at most 5000. Last,
// the events that start more than a day after the clock are paired by content as the week was. So
// after any sequence of passes, whatever the clocks did, the destination holds each source event
// once, in its latest version, and a pass with nothing new writes nothing. Every range is read in
// pages, so a pass needs the same memory whether it copies a week or nothing.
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
#include <functional>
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
inline constexpr std::int64_t kFutureBoundSeconds = 86'400;

// Told the running total of the events a transfer has copied before each write, so that the
// program can show how far it is; the engine itself writes nothing to the terminal.
using TransferProgress = std::function<void(std::uint64_t copied)>;

// What one transfer is given besides its stores and buckets.
struct TransferTerms {
  std::optional<models::DateTime> start;  // lower time bound of the events copied
  models::DateTime now;                   // this device's clock
  bool push = false;                      // the destination is this device's staging file
  TransferProgress progress = {};         // none: nothing is told
};

// Copies the new events of `source_bucket` into `dest_bucket`; the report's count is the growth of
// the destination's event count. The first failing store operation ends the call with its text;
// what was written until then stays.
std::expected<BucketReport, SyncError> sync_bucket(const AccessMethod& source,
                                                   const AccessMethod& destination,
                                                   const models::Bucket& source_bucket,
                                                   const models::Bucket& dest_bucket,
                                                   const TransferTerms& terms);

}  // namespace zv::sync
