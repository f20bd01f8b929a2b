/*
 * Runs whole bucket transfers between two in-memory stores and compares the destination's events
 * with the source's afterwards. The tests fill or change the source, run a pass and often run
 * another, because what one pass leaves in the destination decides where the next resumes. Wrapped
 * access objects make writes fail, add events in mid-pass or refuse the index check. Several tests
 * also look for log lines, which tell which path a pass took when the stored events alone would
 * not.
 */
#include "sync/event_transfer.h"

#include <gtest/gtest.h>

#include <functional>

#include "sync/testing/sync_test_stores.h"
#include "sync/testing/test_log.h"

namespace zv::sync {
namespace {

using models::Json;
using testing::event_at;
using testing::MemoryStore;

// The source bucket is "s" and the destination bucket is "d"; both start empty for each test, and
// `log` collects the messages the passes write.
class EventTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    source.add_bucket("s");
    dest.add_bucket("d");
  }
  // Runs one pull with the real clock. `event_at` counts seconds from 2023-11-14T22:13:20Z, so the
  // small offsets used here lie in the past and are not treated as ahead of the clock.
  std::expected<BucketReport, SyncError> sync(std::optional<models::DateTime> start = {},
                                              TransferProgress progress = {}) {
    return sync_bucket(source.access, dest.access, *source.store.get_bucket("s"),
                       *dest.store.get_bucket("d"),
                       TransferTerms{start, models::datetime_now(), false, std::move(progress)});
  }
  // Events 0..n-1 of one second each, one every two seconds, after `from`.
  static std::vector<models::Event> series(int n, int64_t from = 0) {
    // Event i starts at from + 2i and ends one second later, so neighbours neither touch nor share
    // a start. The first one starts at `from` itself.
    std::vector<models::Event> events;
    for (int i = 0; i < n; ++i) events.push_back(event_at(from + 2 * i, 1, {{"i", i}}));
    return events;
  }

  testing::TestLog log;
  MemoryStore source;
  MemoryStore dest;
};

TEST_F(EventTransfer, EmptyDestinationCopiesFromTheBeginning) {
  source.add("s", series(3));
  auto report = sync();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->bucket_id, "d");
  EXPECT_EQ(report->events_new, 3);
  // With an empty destination and no start date there is nothing to resume from, so the report has
  // no resume time.
  EXPECT_FALSE(report->resumed_at.has_value());
  EXPECT_TRUE(log.contains("   + Starting from beginning"));
  EXPECT_TRUE(log.contains("  = Synced 3 new events"));
  EXPECT_EQ(dest.events("d"), source.events("s"));
}

TEST_F(EventTransfer, StartDateCopiesWhatEndsFromIt) {
  source.add("s", series(5));  // ends at 1, 3, 5, 7, 9
  // The bound is compared with the ends: the event from 4 to 5 s still counts, which gives three
  // events, starting at 4, 6 and 8 s.
  const auto start = event_at(5, 0, {}).timestamp;
  auto report = sync(start);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->events_new, 3);
  EXPECT_EQ(report->resumed_at, start);
  EXPECT_TRUE(log.contains("   + Resuming at 2023-11-14T22:13:25Z"));
}

TEST_F(EventTransfer, NothingNewSkipsTheBoundaryEvent) {
  source.add("s", series(3));
  ASSERT_TRUE(sync().has_value());
  auto again = sync();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->events_new, 0);
  // The newest event, at 4 s, is the one reported here. Those at 0 and 2 s are paired in the week
  // before it, which logs nothing for equal events.
  EXPECT_TRUE(log.contains("  - Skipped 1 boundary duplicate(s)"));
  EXPECT_TRUE(log.contains("  \u2713 Already up to date!"));
  EXPECT_FALSE(log.contains("Older history"));
  EXPECT_EQ(dest.count("d"), 3);
}

TEST_F(EventTransfer, ANewestEventThatGrewReplacesItsShorterSelf) {
  source.add("s", {event_at(0, 10, {{"a", 1}})});
  ASSERT_TRUE(sync().has_value());
  // The source's event grew: same start and data, later end.
  ASSERT_TRUE(source.store.heartbeat("s", event_at(0, 30, {{"a", 1}}), 0).has_value());
  auto report = sync();
  ASSERT_TRUE(report.has_value()) << report.error();
  // The count reported is the growth of the destination. One deletion and one insert cancel out,
  // so a replacement shows as 0.
  EXPECT_EQ(report->events_new, 0);
  EXPECT_EQ(dest.count("d"), 1);
  EXPECT_EQ(dest.events("d"), source.events("s"));
}

TEST_F(EventTransfer, AnEditedEventIsReconciled) {
  source.add("s", series(3));
  ASSERT_TRUE(sync().has_value());
  // Edit the middle event's data in the source (same start and duration).
  auto all = *source.store.get_events("s", {}, {}, {});
  ASSERT_TRUE(source.store.delete_events_by_id("s", {*all[1].id}).has_value());
  // The newest start is 4 s, so this event at 2 s is reached by the pairing of the week before,
  // not by the pairing at the newest start.
  source.add("s", {event_at(2, 1, {{"i", "edited"}})});
  auto report = sync();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->events_new, 0);
  EXPECT_TRUE(log.contains("   ~ Reconciled edited event at 2023-11-14T22:13:22Z"));
  EXPECT_EQ(dest.events("d"), source.events("s"));
}

TEST_F(EventTransfer, AReconciledDuplicateShrinksTheCount) {
  source.add("s", {event_at(0, 1, {{"a", 1}}), event_at(5, 1, {{"b", 1}})});
  dest.add("d",
           {event_at(0, 1, {{"a", 1}}), event_at(0, 1, {{"a", 1}}), event_at(5, 1, {{"b", 1}})});
  // The source has one event at 0 s and the destination two equal ones, so the surplus copy is
  // deleted. The count is compared after the writes, so the pass ends in an error although the
  // deletion has been made.
  auto report = sync();
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), "Event count of bucket 'd' shrank during sync (3 -> 2)");
}

TEST_F(EventTransfer, TwelveThousandEventsComeInThreePagesWithoutAHeartbeat) {
  source.add("s", series(12'000));
  std::vector<std::uint64_t> progress;
  auto report = sync({}, [&](std::uint64_t copied) { progress.push_back(copied); });
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->events_new, 12'000);
  // The newest page holds events 7000 to 11999 and the next 2001 to 7000, both full, so the range
  // splits at 7000 and then at 2001. The oldest page, 0 to 2001, is written first with 2002
  // events. The other two each drop the shared event at their lower bound and add 4999, giving
  // 7001 and 12000.
  EXPECT_EQ(dest.events("d"), source.events("s"));
  // Told before each of the three inserts, oldest page first, with the running total.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{2002, 7001, 12000}));
}

TEST_F(EventTransfer, SixThousandEventsAtOneInstantAreAllCopied) {
  std::vector<models::Event> same;
  // More events than the page size of 5000 share this start, so a page limit alone could not get
  // past them. The page that ends at 100 s is full of that one instant, which makes the walk fetch
  // the instant without a limit and continue just below it.
  for (int i = 0; i < 6000; ++i) same.push_back(event_at(100, 1 + i % 7, {{"i", i}}));
  source.add("s", same);
  source.add("s", series(3, 200));
  // Events on both sides of the crowded instant show that the walk goes on below it and still
  // returns for what lies above: 6000 + 3 + 2 = 6005.
  source.add("s", series(2, 0));
  ::testing::internal::CaptureStdout();
  auto report = sync();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->events_new, 6005);
  EXPECT_EQ(dest.events("d"), source.events("s"));
}

TEST_F(EventTransfer, AnInterruptedTransferResumesWithoutGapsOrDoubles) {
  source.add("s", series(17'500));
  // The destination is kept between the rounds, so each one resumes from what the last left. With
  // no write allowed nothing arrives. With one, the oldest page of events 0 to 2502 does. With
  // two, the next round continues after 2502 and gets as far as 12500 before it fails.
  for (int writes : {0, 1, 2}) {
    testing::FailingAccess failing(dest.access, writes);
    ::testing::internal::CaptureStdout();
    auto report =
        sync_bucket(source.access, failing, *source.store.get_bucket("s"),
                    *dest.store.get_bucket("d"), TransferTerms{{}, models::datetime_now()});
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), "killed");
  }
  ::testing::internal::CaptureStdout();
  auto report = sync();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(dest.events("d"), source.events("s"));
}

// Each case changes the source after a first pass; every later pass leaves the destination with
// exactly the source's events, and a pass with nothing new writes nothing.
TEST_F(EventTransfer, RepeatedPassesKeepOneLatestCopyOfEveryEvent) {
  struct Case {
    const char* name;
    std::function<void(MemoryStore&)> fill;
    // Applied between the first and the second pass; the third pass runs on unchanged stores.
    std::function<void(MemoryStore&)> change;
  };
  auto at_newest_start = [](MemoryStore& s) {
    std::vector<models::Event> same;
    // 5,005 is just above the page size. On a repeated pass the events at the newest start must
    // therefore be read without a limit, or the last five would look missing.
    for (int i = 0; i < 5'005; ++i) same.push_back(event_at(100, 1 + i % 3, {{"i", i}}));
    s.add("s", same);
    s.add("s", series(8));
  };
  const std::vector<Case> cases = {
      {"5,005 events share the newest start", at_newest_start, [](MemoryStore&) {}},
      {"the newest event grew, then 6,000 new events",
       [](MemoryStore& s) {
         s.add("s", {event_at(0, 5, {{"a", 0}}), event_at(10, 190, {{"a", 1}})});
       },
       [](MemoryStore& s) {
         // The event now ends at 230 s instead of 200 s. Its old version must be replaced before
         // the walk copies the 6,000 later events, which themselves need more than one page.
         ASSERT_TRUE(s.store.heartbeat("s", event_at(10, 220, {{"a", 1}}), 0).has_value());
         s.add("s", series(6'000, 1'000));
       }},
      {"a zero-duration newest event edited",
       [](MemoryStore& s) {
         // With no duration the newest event starts and ends at 10 s, so the read at the newest
         // start must include an event that ends exactly on its lower bound.
         s.add("s", {event_at(0, 5, {{"a", 0}}), event_at(10, 0, {{"a", 1}})});
       },
       [](MemoryStore& s) {
         auto newest = *s.store.get_events("s", {}, {}, 1);
         ASSERT_TRUE(s.store.delete_events_by_id("s", {*newest[0].id}).has_value());
         s.add("s", {event_at(10, 0, {{"a", "edited"}})});
       }},
      {"a new event inside the newest one and one across it",
       [](MemoryStore& s) {
         s.add("s", {event_at(0, 100, {{"a", 0}})});
       },
       [](MemoryStore& s) {
         // The destination's newest event runs from 0 to 100 s. Both new events start before that
         // end, and the first also ends before it, so a walk that took only starts after 100 s
         // would miss them. The walk starts from the newest start, 0 s, instead.
         s.add("s", {event_at(10, 5, {{"b", 0}}), event_at(50, 100, {{"c", 0}})});
       }},
  };
  for (const auto& c : cases) {
    // Fresh stores for each case, because events left from an earlier one would move the resume
    // point.
    MemoryStore from;
    MemoryStore to;
    from.add_bucket("s");
    to.add_bucket("d");
    c.fill(from);
    auto pass = [&](const AccessMethod& dest_access) {
      ::testing::internal::CaptureStdout();
      auto report =
          sync_bucket(from.access, dest_access, *from.store.get_bucket("s"),
                      *to.store.get_bucket("d"), TransferTerms{{}, models::datetime_now()});
      ::testing::internal::GetCapturedStdout();
      return report;
    };
    ASSERT_TRUE(pass(to.access).has_value()) << c.name;
    c.change(from);
    auto second = pass(to.access);
    ASSERT_TRUE(second.has_value()) << c.name << ": " << second.error();
    EXPECT_EQ(to.events("d"), from.events("s")) << c.name;
    // Nothing new: not a single write.
    testing::FailingAccess no_writes(to.access, 0);
    // A write that changed nothing in the end would pass a comparison of the events, so this pass
    // gets a destination that fails on the first write.
    auto third = pass(no_writes);
    ASSERT_TRUE(third.has_value()) << c.name << ": " << third.error();
    EXPECT_EQ(third->events_new, 0) << c.name;
    EXPECT_EQ(to.events("d"), from.events("s")) << c.name;
  }
}

// A clock that jumps: each step changes the source, then a pass runs with this device's clock at
// the step's time. After every pass the destination holds exactly the source's events, and a last
// pass with nothing new writes nothing.
TEST_F(EventTransfer, ClocksThatJumpHideNothing) {
  struct Step {
    std::function<void(MemoryStore&)> change;
    // It may go backwards from one step to the next. Events that start more than a day after it
    // are left out when the resume point is chosen.
    int64_t now_s;  // this device's clock at the pass, as event_at counts
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  constexpr int64_t kHour = 3600;
  constexpr int64_t kDay = 24 * kHour;
  constexpr int64_t kYear = 365 * kDay;
  auto add = [](std::vector<models::Event> events) {
    return [events](MemoryStore& s) { s.add("s", events); };
  };
  // `by_s` becomes the whole new duration and is not added to the old one: 50 turns the 5 s event
  // into one of 50 s. The id is cleared before the event is handed back to the store.
  auto grow_newest = [](int64_t by_s) {
    return [by_s](MemoryStore& s) {
      auto last = *s.store.get_events("s", {}, {}, 1);
      models::Event longer = last[0];
      longer.id.reset();
      longer.duration = models::duration_from_secs(by_s);
      ASSERT_TRUE(s.store.heartbeat("s", longer, 0).has_value());
    };
  };
  // The latest event of a series before `upto`, grown.
  auto grow_before = [](int64_t upto_s, int64_t to_s) {
    // Takes the latest event that starts at or before `upto_s`, removes it and adds it again with
    // a duration of `to_s`, so the source still holds one copy. A later series can stay in place,
    // which `grow_newest` does not allow for.
    return [=](MemoryStore& s) {
      auto before = *s.store.get_events("s", {}, event_at(upto_s, 0, {}).timestamp, 1);
      ASSERT_TRUE(s.store.delete_events_by_id("s", {*before[0].id}).has_value());
      models::Event longer = before[0];
      longer.id.reset();
      longer.duration = models::duration_from_secs(to_s);
      s.add("s", {longer});
    };
  };
  const models::Event ahead = event_at(kYear, 5, {{"clock", "a year ahead"}});
  // Six hours back, the destination's newest start stays at 198 s and the older events are found
  // in the week before it. Three or ten days back, the whole first series lies more than a day
  // ahead of the clock, so no resume point is left: the pass starts from the beginning and pairs
  // the first series by content. An event a year ahead is handled that way too, until the clock
  // reaches it and it becomes the newest event.
  const std::vector<Case> cases = {
      {"one event a year ahead, then 200 later events",
       {{add(series(10)), 30}, {add({ahead}), 40}, {add(series(200, 100)), 600}}},
      {"the event a year ahead grows, then the clock reaches it",
       {{add(series(10)), 30},
        {add({ahead}), 40},
        {grow_newest(50), 60},
        {add(series(20, kYear + 100)), kYear + 2 * kDay}}},
      {"a clock set back six hours",
       {{add(series(100)), 200},
        {add(series(100, 200 - 6 * kHour)), 400 - 6 * kHour},
        {grow_before(-1, 30), 500 - 6 * kHour},
        {add(series(100, 300)), 1000}}},
      {"a clock set back three days",
       {{add(series(100)), 200},
        {add(series(100, 200 - 3 * kDay)), 400 - 3 * kDay},
        {add(series(100, 400 - 3 * kDay)), 600 - 3 * kDay}}},
      {"a clock set back ten days",
       {{add(series(100)), 200},
        {add(series(100, 200 - 10 * kDay)), 400 - 10 * kDay},
        {add(series(100, 400 - 10 * kDay)), 600 - 10 * kDay}}},
      {"a clock two days ahead for a while, then right again",
       {{add(series(10)), 30},
        {add(series(50, 2 * kDay)), 2 * kDay + 100},
        {add(series(50, 300)), 420}}},
  };
  for (const auto& c : cases) {
    MemoryStore from;
    MemoryStore to;
    from.add_bucket("s");
    to.add_bucket("d");
    auto pass = [&](const AccessMethod& dest_access, int64_t now_s) {
      ::testing::internal::CaptureStdout();
      auto report = sync_bucket(from.access, dest_access, *from.store.get_bucket("s"),
                                *to.store.get_bucket("d"),
                                TransferTerms{{}, event_at(now_s, 0, {}).timestamp});
      ::testing::internal::GetCapturedStdout();
      return report;
    };
    int step = 0;
    // The stores carry over from step to step, so each pass meets the destination as the previous
    // clock left it.
    for (const auto& [change, now_s] : c.steps) {
      change(from);
      auto report = pass(to.access, now_s);
      ASSERT_TRUE(report.has_value()) << c.name << " step " << step << ": " << report.error();
      EXPECT_EQ(to.events("d"), from.events("s")) << c.name << " step " << step;
      ++step;
    }
    testing::FailingAccess no_writes(to.access, 0);
    // The last step's clock is used again, because another one would move the one-day bound and so
    // change which events are paired by content.
    auto last = pass(no_writes, c.steps.back().now_s);
    ASSERT_TRUE(last.has_value()) << c.name << ": " << last.error();
    EXPECT_EQ(last->events_new, 0) << c.name;
  }
  EXPECT_FALSE(log.contains("Older history")) << log.text();
}

TEST_F(EventTransfer, AResumedCopyWithOlderMissingHistoryWarns) {
  source.add("s", series(3, 100));
  ASSERT_TRUE(sync().has_value());
  // The newest start is 104 s, so the week before it reaches back to -604,696 s. These two events
  // start at -700,000 and -699,998 s and are not copied, which leaves 5 events against 3.
  source.add("s", series(2, -700'000));  // older than the week before the destination's newest
  auto report = sync();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(
      log.contains("  ! Source bucket 's' has 5 events but destination 'd' has 3 after a "
                   "resume-from-newest pull."));
  // Pushed, the remedy is this device's own file.
  auto pushed = sync_bucket(source.access, dest.access, *source.store.get_bucket("s"),
                            *dest.store.get_bucket("d"),
                            TransferTerms{{}, models::datetime_now(), /*push=*/true});
  ASSERT_TRUE(pushed.has_value());
  EXPECT_TRUE(log.contains(
      "  ! Local bucket 's' has 5 events but its copy in this device's staging file has 3 after a "
      "push that resumed at its newest event: older events were not published. Remove this "
      "device's staging file (zv-sync status names it) and the next push writes it whole."))
      << log.text();
}

// Events the source gains while a pass runs (a watcher writing) are no sign of missing history:
// the check compares what the walk could see.
TEST_F(EventTransfer, EventsArrivingDuringThePassGiveNoFalseAlarm) {
  source.add("s", series(3));
  ASSERT_TRUE(sync().has_value());
  // The destination is counted at the start and at the end; a new source event comes in between
  // the walk and the end.
  struct CountedAccess : testing::HookedAccess {
    // `on_count` runs before the count is forwarded, so what it changes is already in place when
    // that count is taken.
    CountedAccess(const AccessMethod& inner, std::function<void()> on_count)
        : HookedAccess(inner, [] { return true; }), on_count_(std::move(on_count)) {}
    std::expected<std::int64_t, SyncError> get_event_count(const std::string& id) const override {
      on_count_();
      return HookedAccess::get_event_count(id);
    }
    std::function<void()> on_count_;
  };
  int counts = 0;
  const CountedAccess destination(dest.access, [&] {
    // The second count comes after the walk, so this event is too late for the pass. The source
    // was counted as 3 before the walk, equal to the destination's 3; a count taken now would give
    // 4 and raise the warning.
    if (++counts == 2) source.add("s", series(1, 500));
  });
  auto report =
      sync_bucket(source.access, destination, *source.store.get_bucket("s"),
                  *dest.store.get_bucket("d"), TransferTerms{std::nullopt, models::datetime_now()});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->events_new, 0);
  EXPECT_FALSE(log.contains("Older history")) << log.text();
  EXPECT_TRUE(sync().has_value());
  EXPECT_EQ(dest.events("d"), source.events("s")) << "the new event comes with the next pass";
}

// A source that cannot vouch for what it would read (its indexes disagree) fails the bucket before
// anything is written; the check covers the window before the resume point too.
TEST_F(EventTransfer, ASourceThatCannotBeReadWholeFailsBeforeWriting) {
  source.add("s", series(3));
  ASSERT_TRUE(sync().has_value());
  // Four events wait to be copied, so a destination count that stays at 3 shows that the pass
  // stopped before its first write.
  source.add("s", series(4, 100));
  struct Unsure : testing::HookedAccess {
    explicit Unsure(const AccessMethod& inner) : HookedAccess(inner, [] { return true; }) {}
    std::expected<void, SyncError> check_event_indexes(
        const std::string&, std::optional<models::DateTime> from) const override {
      checked_from = from;
      return std::unexpected(std::string("The two event indexes of bucket s disagree"));
    }
    // Mutable because the overridden check is const but has to record the bound it was given.
    mutable std::optional<models::DateTime> checked_from;
  };
  const Unsure unsure(source.access);
  auto report =
      sync_bucket(unsure, dest.access, *source.store.get_bucket("s"), *dest.store.get_bucket("d"),
                  TransferTerms{std::nullopt, models::datetime_now()});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().text(), "The two event indexes of bucket s disagree");
  EXPECT_EQ(dest.count("d"), 3);
  // The newest copied event starts at 4 s; the week before it is read too.
  EXPECT_EQ(unsure.checked_from, models::datetime_sub(event_at(4, 0, {}).timestamp,
                                                      models::duration_from_secs(604'800)));
}

}  // namespace
}  // namespace zv::sync
