#include "sync/event_transfer.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "platform/thread.h"
#include "sync/event_reconcile.h"
#include "sync/start_groups.h"

namespace zv::sync {

namespace {

using models::DateTime;
using models::Event;

std::shared_ptr<spdlog::logger> sync_log() { return platform::logger("zv_sync::sync"); }

std::string time_text(const DateTime& t) { return models::datetime_to_json_text(t); }

// Writes the events in order, at most kInsertChunk per call, each call preceded by telling
// `progress` the running total.
std::expected<void, SyncError> insert_chunked(const AccessMethod& destination,
                                              const std::string& bucket_id,
                                              std::vector<Event> events, std::uint64_t total,
                                              const TransferProgress& progress) {
  auto insert = [&](std::vector<Event> chunk) {
    if (progress) progress(total);
    return destination.insert_events(bucket_id, std::move(chunk));
  };
  if (events.size() <= kInsertChunk) return insert(std::move(events));
  for (std::size_t at = 0; at < events.size(); at += kInsertChunk) {
    const std::size_t end = std::min(events.size(), at + kInsertChunk);
    std::vector<Event> chunk(std::make_move_iterator(events.begin() + at),
                             std::make_move_iterator(events.begin() + end));
    if (auto inserted = insert(std::move(chunk)); !inserted) return inserted;
  }
  return {};
}

// Writes the pages of one transfer on a thread of its own, in the order they are given, so that
// the source is read while the destination stores the page before. One page waits at most; the
// first failing write stops the writing, and what was written until then stays.
class PageWriter {
 public:
  PageWriter(const AccessMethod& destination, const std::string& bucket_id,
             const TransferProgress& progress)
      : destination_(destination), bucket_id_(bucket_id), progress_(progress) {}
  ~PageWriter() { (void)finish(); }
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Hands over one page (inserted in chunks after their progress texts, or, with `beat`, its
  // first event as a heartbeat first). False once a write has failed: the caller stops.
  bool put(std::vector<Event> events, std::uint64_t total, bool beat) {
    std::unique_lock lock(mutex_);
    if (!started_) {
      started_ = true;
      auto thread = platform::start_thread("zv_sync::sync", [this] { write_all(); });
      if (!thread) {
        error_ = SyncError(thread.error().text());
        return false;
      }
      thread_ = std::move(*thread);
    }
    changed_.wait(lock, [&] { return !waiting_ || error_; });
    if (error_) return false;
    waiting_ = Page{std::move(events), total, beat};
    changed_.notify_all();
    return true;
  }

  // Waits until every page given is written; the first failure.
  std::expected<void, SyncError> finish() {
    {
      std::unique_lock lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  struct Page {
    std::vector<Event> events;
    std::uint64_t total = 0;
    bool beat = false;
  };

  void write_all() {
    for (;;) {
      Page page;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ || closed_; });
        if (!waiting_) return;
        page = std::move(*waiting_);
        waiting_.reset();
        changed_.notify_all();
      }
      auto written = write_page(std::move(page));
      if (!written) {
        std::lock_guard lock(mutex_);
        error_ = written.error();
        changed_.notify_all();
        return;
      }
    }
  }

  std::expected<void, SyncError> write_page(Page page) {
    if (page.beat) {
      Event first = std::move(page.events.front());
      page.events.erase(page.events.begin());
      if (auto beat = destination_.heartbeat(bucket_id_, std::move(first), 0.0); !beat) {
        return beat;
      }
      if (page.events.empty()) return {};
    }
    return insert_chunked(destination_, bucket_id_, std::move(page.events), page.total, progress_);
  }

  const AccessMethod& destination_;
  const std::string& bucket_id_;
  const TransferProgress& progress_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Page> waiting_;
  std::optional<SyncError> error_;
  bool started_ = false;
  bool closed_ = false;
  std::thread thread_;
};

// The source's and the destination's events whose starts lie in [lowest, highest] (no highest: no
// upper bound), read in pages newest first and paired one start instant at a time: each instant
// of the source's ends with the destination holding its events once, in their latest version. The
// destination's instants that the source lacks stay. The writes of each run of pages go before the
// next is read, old versions first: a pass stopped in between is completed by the next one. The
// number of source events the destination had no version of.
std::expected<std::uint64_t, SyncError> recheck_range(
    const AccessMethod& source, const AccessMethod& destination, const std::string& source_id,
    const std::string& dest_id, const DateTime& lowest, const std::optional<DateTime>& highest) {
  StartGroups theirs(source, source_id, lowest, highest, kPageSize);
  StartGroups ours(destination, dest_id, lowest, highest, kPageSize);
  std::vector<Event> insert;
  std::vector<std::int64_t> remove;
  std::vector<DateTime> edited;
  std::uint64_t added = 0;
  auto flush = [&]() -> std::expected<void, SyncError> {
    if (!remove.empty()) {
      if (auto deleted = destination.delete_events(dest_id, std::exchange(remove, {})); !deleted) {
        return deleted;
      }
    }
    if (!insert.empty()) {
      auto inserted = insert_chunked(destination, dest_id, std::exchange(insert, {}), 0, {});
      if (!inserted) return inserted;
    }
    for (const auto& at : edited) {
      sync_log()->info("   ~ Reconciled edited event at {}", time_text(at));
    }
    edited.clear();
    return {};
  };
  for (;;) {
    auto source_next = theirs.peek();
    if (!source_next) return std::unexpected(source_next.error());
    auto dest_next = ours.peek();
    if (!dest_next) return std::unexpected(dest_next.error());
    if (!*source_next) break;  // what the destination has beyond stays
    const DateTime at = *dest_next ? std::max(**source_next, **dest_next) : **source_next;
    std::vector<Event> dest_group = *dest_next == at ? ours.take() : std::vector<Event>{};
    if (!(**source_next == at)) continue;
    StartGroupWrites writes = pair_start_group(theirs.take(), dest_group);
    added += writes.added;
    if (writes.changed) edited.push_back(at);
    std::move(writes.insert.begin(), writes.insert.end(), std::back_inserter(insert));
    remove.insert(remove.end(), writes.delete_ids.begin(), writes.delete_ids.end());
    if (insert.size() + remove.size() >= kInsertChunk) {
      if (auto written = flush(); !written) return std::unexpected(written.error());
    }
  }
  if (auto written = flush(); !written) return std::unexpected(written.error());
  return added;
}

// A stretch of the source's start times still to be written: starts above `above` (none: every
// event the resume query returns) and at or below `upto` (none: no upper bound). An instant
// segment holds only the events that start exactly at `at`, the latest start below `upto`.
struct Segment {
  std::optional<DateTime> above;
  std::optional<DateTime> upto;
  std::optional<DateTime> at;
};

class Transfer {
 public:
  // `after`, when given, is the destination's newest start: the walk then takes only the events
  // that start later (those up to it are paired beforehand), from `from` on, and none that starts
  // after `upto`.
  Transfer(const AccessMethod& source, const AccessMethod& destination, std::string source_id,
           std::string dest_id, std::optional<DateTime> from, std::optional<DateTime> after,
           DateTime upto, BoundaryCounts boundary, const TransferProgress& progress)
      : source_(source),
        source_id_(std::move(source_id)),
        dest_id_(std::move(dest_id)),
        resume_(from),
        after_(after),
        upto_(upto),
        boundary_(std::move(boundary)),
        writer_(destination, dest_id_, progress) {}

  std::uint64_t skipped() const { return skipped_; }

  // Splits the range into pages newest first, reading only, and writes each page as soon as no
  // older page is left before it.
  std::expected<void, SyncError> run(std::uint64_t total) {
    total_ = total;
    auto walked = walk();
    // A failed write stops the walk too; its error is the one to tell.
    auto written = writer_.finish();
    if (!written) return written;
    return walked;
  }

 private:
  std::expected<void, SyncError> walk() {
    std::vector<Segment> pending{Segment{after_, upto_, std::nullopt}};
    while (!pending.empty()) {
      Segment segment = pending.back();
      pending.pop_back();
      if (segment.at) {
        if (auto written = write_instant(segment); !written) return written;
        continue;
      }
      auto page = read_page(segment);
      if (!page) return std::unexpected(page.error());
      if (page->size() == kPageSize && reaches_beyond(*page, segment.above)) {
        split_ = true;
        const DateTime oldest = page->back().timestamp;
        if (page->front().timestamp == oldest) {
          // Every event of the page starts at one instant: all of that instant, then the rest
          // below it, oldest first.
          pending.push_back(Segment{segment.above, segment.upto, oldest});
          if (DateTime below = models::datetime_sub(oldest, models::duration_from_nanos(1));
              below < oldest) {
            pending.push_back(Segment{segment.above, below, std::nullopt});
          }
        } else {
          // The events at the oldest start come again with the page below.
          pending.push_back(Segment{oldest, segment.upto, std::nullopt});
          pending.push_back(Segment{segment.above, oldest, std::nullopt});
        }
        continue;
      }
      if (auto written = write_page(std::move(*page), segment); !written) return written;
    }
    return {};
  }

  // The page of a segment, newest first. Where the source reads times cheaply, a page that only
  // splits the range is never read whole.
  std::expected<std::vector<Event>, SyncError> read_page(const Segment& segment) {
    auto times = source_.get_event_times(source_id_, resume_, segment.upto, kPageSize);
    if (!times) return std::unexpected(times.error());
    if (*times && (*times)->size() == kPageSize && reaches_beyond(**times, segment.above)) {
      return std::move(**times);
    }
    return source_.get_events(source_id_, resume_, segment.upto, kPageSize);
  }

  // Hands the events to the writer; its failure ends the walk (finish() tells it).
  std::expected<void, SyncError> hand_over(std::vector<Event> events, bool beat) {
    if (!beat) total_ += events.size();
    if (!writer_.put(std::move(events), total_, beat)) return std::unexpected(SyncError());
    return {};
  }
  // Source events that end where a destination event left over from the pairing ends, with the
  // same data, are that event.
  std::vector<Event> take_duplicates(std::vector<Event> events) {
    const std::size_t before = events.size();
    events = take_boundary_duplicates(std::move(events), boundary_);
    skipped_ += before - events.size();
    return events;
  }

  static bool reaches_beyond(const std::vector<Event>& page, const std::optional<DateTime>& above) {
    return !above || *above < page.back().timestamp;
  }

  // One page of the walk: newest first from the source, the segment's lower bound applied.
  std::expected<void, SyncError> write_page(std::vector<Event> page, const Segment& segment) {
    if (segment.above) {
      std::erase_if(page, [&](const Event& e) { return !(*segment.above < e.timestamp); });
    }
    page = strip_event_ids(std::move(page));
    std::reverse(page.begin(), page.end());
    if (segment.above) {
      // A page of the walk above a bound: written whole, less what the destination holds.
      page = take_duplicates(std::move(page));
      if (page.empty()) return {};
      return hand_over(std::move(page), false);
    }
    // The oldest page of a copy into an empty bucket.
    if (page.empty()) return {};
    // Without a full page before it, the first event goes as a heartbeat, then the rest.
    if (!split_) total_ += page.size();
    return hand_over(std::move(page), !split_);
  }

  // All events starting exactly at the segment's instant, fetched whole. No event starts between
  // that instant and the segment's upper bound, so that bound keeps the read small.
  std::expected<void, SyncError> write_instant(const Segment& segment) {
    const DateTime instant = *segment.at;
    auto events = source_.get_events(source_id_, instant, segment.upto, std::nullopt);
    if (!events) return std::unexpected(events.error());
    std::erase_if(*events, [&](const Event& e) { return !(e.timestamp == instant); });
    *events = take_duplicates(strip_event_ids(std::move(*events)));
    std::reverse(events->begin(), events->end());
    if (events->empty()) return {};
    return hand_over(std::move(*events), false);
  }

 private:
  const AccessMethod& source_;
  std::string source_id_;
  std::string dest_id_;
  std::optional<DateTime> resume_;
  std::optional<DateTime> after_;
  DateTime upto_;
  BoundaryCounts boundary_;
  std::uint64_t skipped_ = 0;
  PageWriter writer_;
  // Set once the walk found a full page: the oldest page then gets no heartbeat.
  bool split_ = false;
  std::uint64_t total_ = 0;  // events handed to the destination
};

}  // namespace

std::expected<BucketReport, SyncError> sync_bucket(const AccessMethod& source,
                                                   const AccessMethod& destination,
                                                   const models::Bucket& source_bucket,
                                                   const models::Bucket& dest_bucket,
                                                   const TransferTerms& terms) {
  auto log = sync_log();
  const std::string& dest_id = dest_bucket.id;
  const std::optional<DateTime>& start = terms.start;
  auto count_before = destination.get_event_count(dest_id);
  if (!count_before) return std::unexpected(count_before.error());
  log->info(" \u27f3  Syncing bucket '{}'", dest_id);
  // Events that start later than this are ahead of this device's clock by more than a day: the
  // clock that stamped them was wrong, and resuming after them would pass over everything
  // recorded once it was right again. They are paired by content instead.
  const DateTime ahead =
      std::min(models::datetime_add(terms.now, models::duration_from_secs(kFutureBoundSeconds)),
               models::datetime_from_unix_nanos(std::numeric_limits<std::int64_t>::max()));
  auto newest = destination.get_events(dest_id, std::nullopt, ahead, 1);
  if (!newest) return std::unexpected(newest.error());

  std::optional<DateTime> resume;
  if (!newest->empty()) {
    auto end = models::datetime_checked_add(newest->front().timestamp, newest->front().duration);
    if (!end) {
      return std::unexpected("The newest event of bucket '" + dest_id +
                             "' ends beyond the representable time range");
    }
    resume = *end;
  } else if (start) {
    resume = *start;
  }
  // Everything this call reads of the source (the week before the destination's newest start
  // and all after it) must read whole: a file that would leave events out without an error fails
  // here, before anything is written.
  std::optional<DateTime> read_from;
  if (resume) {
    read_from = models::datetime_sub(newest->empty() ? *resume : newest->front().timestamp,
                                     models::duration_from_secs(kReconcileWindowSeconds));
  }
  if (auto whole = source.check_event_indexes(source_bucket.id, read_from); !whole) {
    return std::unexpected(whole.error());
  }

  // The source's count for the check at the end, taken before anything is read: events that
  // arrive while the walk runs are no sign of history the walk left out.
  std::optional<std::int64_t> source_count;
  if (resume) {
    auto counted = source.get_event_count(source_bucket.id);
    if (!counted) return std::unexpected(counted.error());
    source_count = *counted;
    log->info("   + Resuming at {}", time_text(*resume));
  } else {
    log->info("   + Starting from beginning");
  }

  std::optional<DateTime> from = resume;
  std::optional<DateTime> after;
  BoundaryCounts leftover;
  std::uint64_t total = 0;
  if (!newest->empty()) {
    const DateTime newest_start = newest->front().timestamp;
    // The week before the destination's newest start, paired by content: events edited or grown
    // since, and events that start before it but arrived after it (a clock set back), reach the
    // destination without a second copy of anything.
    DateTime window_start =
        models::datetime_sub(newest_start, models::duration_from_secs(kReconcileWindowSeconds));
    if (start && window_start < *start) window_start = *start;
    const DateTime window_end = models::datetime_sub(newest_start, models::duration_from_nanos(1));
    if (window_end < newest_start) {
      auto copied =
          recheck_range(source, destination, source_bucket.id, dest_id, window_start, window_end);
      if (!copied) return std::unexpected(copied.error());
      if (*copied > 0) {
        log->info("   + Copied {} missing event(s) of the week before {}", *copied,
                  time_text(newest_start));
      }
    }

    // Every event of either side that reaches the destination's newest start and is not in that
    // week, paired: the events there the destination holds, those that grew or were edited since,
    // and the new ones.
    auto theirs = source.get_events(source_bucket.id, newest_start, newest_start, std::nullopt);
    if (!theirs) return std::unexpected(theirs.error());
    auto ours = destination.get_events(dest_id, newest_start, newest_start, std::nullopt);
    if (!ours) {
      return std::unexpected("Failed to fetch destination boundary events for dedup: " +
                             ours.error().text());
    }
    auto in_window = [&](const Event& e) {
      return !(e.timestamp < window_start) && e.timestamp < newest_start;
    };
    std::erase_if(*theirs, in_window);
    std::erase_if(*ours, in_window);
    OverlapWrites overlap = pair_overlap(std::move(*theirs), std::move(*ours));
    if (overlap.duplicates > 0) {
      log->info("  - Skipped {} boundary duplicate(s)", overlap.duplicates);
    }
    // The old versions go first: a pass stopped in between leaves the destination's newest event
    // older, so the next pass fetches the new versions again.
    if (!overlap.delete_ids.empty()) {
      if (auto deleted = destination.delete_events(dest_id, std::move(overlap.delete_ids));
          !deleted) {
        return std::unexpected(deleted.error());
      }
    }
    if (!overlap.insert.empty()) {
      total = overlap.insert.size();
      if (auto inserted = insert_chunked(destination, dest_id, std::move(overlap.insert), total,
                                         terms.progress);
          !inserted) {
        return std::unexpected(inserted.error());
      }
    }
    for (const auto& at : overlap.edited) {
      log->info("   ~ Reconciled edited event at {}", time_text(at));
    }
    from = after = newest_start;
    leftover = std::move(overlap.leftover);
  }
  Transfer transfer(source, destination, source_bucket.id, dest_id, from, after, ahead,
                    std::move(leftover), terms.progress);
  if (auto copied = transfer.run(total); !copied) return std::unexpected(copied.error());
  if (transfer.skipped() > 0) {
    log->info("  - Skipped {} boundary duplicate(s)", transfer.skipped());
  }

  // The events ahead of the clock, when the source has any.
  auto source_newest = source.get_events(source_bucket.id, std::nullopt, std::nullopt, 1);
  if (!source_newest) return std::unexpected(source_newest.error());
  if (!source_newest->empty() && ahead < source_newest->front().timestamp) {
    DateTime lowest = models::datetime_add(ahead, models::duration_from_nanos(1));
    if (start && lowest < *start) lowest = *start;
    auto copied =
        recheck_range(source, destination, source_bucket.id, dest_id, lowest, std::nullopt);
    if (!copied) return std::unexpected(copied.error());
    if (*copied > 0) {
      log->warn(
          "  ! Copied {} event(s) of bucket '{}' that start more than a day after this device's "
          "clock ({}), the latest at {}; they do not count as its newest events",
          *copied, source_bucket.id, time_text(terms.now),
          time_text(source_newest->front().timestamp));
    }
  }

  auto count_after = destination.get_event_count(dest_id);
  if (!count_after) return std::unexpected(count_after.error());
  const std::int64_t added = *count_after - *count_before;
  if (added < 0) {
    return std::unexpected("Event count of bucket '" + dest_id + "' shrank during sync (" +
                           std::to_string(*count_before) + " -> " + std::to_string(*count_after) +
                           ")");
  }
  if (added == 0) {
    log->info("  \u2713 Already up to date!");
    if (source_count) {
      if (*source_count > *count_before && terms.push) {
        // This device's file is rewritten whole only when it is gone.
        log->warn(
            "  ! Local bucket '{}' has {} events but its copy in this device's staging file has "
            "{} after a push that resumed at its newest event: older events were not "
            "published. Remove this device's staging file (zv-sync status names it) and the next "
            "push writes it whole.",
            source_bucket.id, *source_count, *count_after);
      } else if (*source_count > *count_before) {
        log->warn(
            "  ! Source bucket '{}' has {} events but destination '{}' has {} after a "
            "resume-from-newest pull. Older history in the source was not imported. Delete the "
            "destination bucket and re-pull to recover.",
            source_bucket.id, *source_count, dest_id, *count_after);
      }
    }
  } else {
    log->info("  = Synced {} new events", added);
  }
  return BucketReport{dest_id, added, resume};
}

}  // namespace zv::sync
