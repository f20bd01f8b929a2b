/*
 * Reads a bucket's events from the newest start to the oldest and hands them out in groups with
 * the same start instant, never splitting a group between pages. peek loads pages as needed and
 * gives the next start; take then removes that group, and returns an empty one unless peek has
 * loaded events.
 */
#include "sync/start_groups.h"

#include <algorithm>
#include <utility>

namespace zv::sync {

using models::DateTime;
using models::Event;

StartGroups::StartGroups(const AccessMethod& store, std::string bucket_id, DateTime lowest,
                         std::optional<DateTime> highest, std::uint64_t page_size)
    : store_(store),
      bucket_id_(std::move(bucket_id)),
      lowest_(lowest),
      highest_(highest),
      page_size_(page_size) {
  // A reversed range holds nothing, so the store is never asked.
  if (highest_ && *highest_ < lowest_) last_page_ = true;
}

std::expected<void, SyncError> StartGroups::read_page() {
  page_.clear();
  at_ = 0;
  auto page = store_.get_events(bucket_id_, lowest_, highest_, page_size_);
  if (!page) return std::unexpected(page.error());
  auto before_range = [&](const Event& e) { return e.timestamp < lowest_; };
  if (page->size() < page_size_ || before_range(page->back())) {
    // Nothing older is in the range.
    last_page_ = true;
    std::erase_if(*page, before_range);
    page_ = std::move(*page);
    return {};
  }
  const DateTime oldest = page->back().timestamp;
  if (page->front().timestamp == oldest) {
    // One instant fills the page: all of its events, then the starts below it.
    auto all = store_.get_events(bucket_id_, oldest, oldest, std::nullopt);
    if (!all) return std::unexpected(all.error());
    std::erase_if(*all, [&](const Event& e) { return !(e.timestamp == oldest); });
    page_ = std::move(*all);
    // One nanosecond less keeps the finished instant out of the next page. If the subtraction gets
    // no lower, reading ends instead of looping.
    const DateTime below = models::datetime_sub(oldest, models::duration_from_nanos(1));
    if (!(below < oldest) || below < lowest_) {
      last_page_ = true;
    } else {
      highest_ = below;
    }
    return {};
  }
  // The oldest instant may go on beyond the page: it comes whole with the next one.
  while (page->back().timestamp == oldest) page->pop_back();
  page_ = std::move(*page);
  // With a page size of 3 and starts 9, 7, 7, only 9 is kept; the next page ends at 7 inclusive
  // and reads both again.
  highest_ = oldest;
  return {};
}

std::expected<std::optional<DateTime>, SyncError> StartGroups::peek() {
  while (at_ == page_.size()) {
    if (last_page_) return std::nullopt;
    if (auto read = read_page(); !read) return std::unexpected(read.error());
  }
  return page_[at_].timestamp;
}

std::vector<Event> StartGroups::take() {
  std::vector<Event> group;
  if (at_ == page_.size()) return group;
  const DateTime start = page_[at_].timestamp;
  while (at_ < page_.size() && page_[at_].timestamp == start)
    group.push_back(std::move(page_[at_++]));
  return group;
}

}  // namespace zv::sync
