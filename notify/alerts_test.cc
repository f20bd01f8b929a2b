/*
 * Runs the alert logic on a fake clock with a scripted amount of work, so hours of monitoring pass
 * without real waiting. The fixture stands in for the server and the notification queue and
 * records the instant of each query and message. Some tests drive the whole monitor loop; others
 * call update_alert_time and fire_alert directly on one state.
 */
#include "notify/alerts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "notify/testing/fake_clock.h"
#include "testing/scoped_env.h"

namespace zv::notify {
namespace {

using namespace std::chrono_literals;

class AlertsTest : public ::testing::Test {
 protected:
  // Midnight and the service day follow the local time zone, so it is fixed while each test runs.
  zv::testing::ScopedTimeZone tz_{zv::testing::kCentralEuropeanTime};

  // `minutes(t)` gives the time spent in "Work" at `t`.
  AlertServices services(FakeClock& clock) {
    // The lambdas hold the fixture and the clock by reference, so the result must not outlive
    // either.
    AlertServices s;
    s.category_times = [this, &clock]() -> std::expected<CategoryTimeMap, NotifyError> {
      queries.push_back(clock.now());
      if (down) return std::unexpected(std::string("server down"));
      // The extra 0.9 s checks that fractions are cut off: 30 minutes arrive as 1800.9 and must be
      // stored as exactly 30 minutes.
      double secs = minutes(clock.now()) * 60.0 + 0.9;
      return CategoryTimeMap{{"Work", secs}, {"All", secs}};
    };
    s.queue_notification = [this, &clock](
                               const std::string& t,
                               const std::string& m) -> std::expected<void, NotifyError> {
      sent.push_back({clock.now(), t + "|" + m});
      return {};
    };
    return s;
  }

  std::function<double(Instant)> minutes = [](Instant) { return 0.0; };
  bool down = false;
  std::vector<Instant> queries;
  std::vector<std::pair<Instant, std::string>> sent;
};

// Positive by default, so these alerts announce "Goal reached!" unless a test passes false.
AlertConfig work(std::vector<uint64_t> marks, bool positive = true) {
  return {"Work", "Work", std::move(marks), positive};
}

TEST_F(AlertsTest, SilentFirstPassThenTheNextThreshold) {
  Instant start = local_instant(2025, 3, 4, 10, 0);
  FakeClock clock(start, start + 2h);
  // 70 minutes at start, one more minute of work per minute.
  minutes = [start](Instant t) {
    return 70.0 + std::chrono::duration<double>(t - start).count() / 60;
  };
  auto [tx, rx] = shutdown_channel();
  // The silent first pass at 70 minutes uses up 15, 30 and 60, which leaves 120 as the next mark,
  // due 50 minutes later. Nothing is sent on tx, so the monitor can return only through what the
  // clock's wait reports.
  threshold_alerts_monitor(std::move(rx), {work({15, 30, 60, 120})}, services(clock), clock);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, "Goal reached!|Work: 2h");
  EXPECT_GE(sent[0].first, start + 50min);
  EXPECT_LE(sent[0].first, start + 51min);
  // Between the start and the due moment nobody asks the server.
  ASSERT_GE(queries.size(), 2u);
  EXPECT_GE(queries[1], start + 50min);
}

TEST_F(AlertsTest, BodyTextsAndJumps) {
  AlertState state = alert_state(work({60, 120}, false));
  FakeClock clock(local_instant(2025, 3, 4, 10, 0), local_instant(2025, 3, 4, 10, 0));
  auto s = services(clock);
  state.time_spent = 63min;
  fire_alert(state, false, s);
  state.time_spent = 60min + 40s;
  // Setting last_fired back to zero arms both marks again, so each round tests the body text on
  // its own.
  state.last_fired = 0s;
  fire_alert(state, false, s);
  state.last_fired = 0s;
  // The jump passes both marks at once, and only the larger one may be announced.
  state.time_spent = 130min;
  fire_alert(state, false, s);
  fire_alert(state, false, s);  // nothing pending any more
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].second, "Time spent|Work: 1h  (1h 3m)");
  EXPECT_EQ(sent[1].second, "Time spent|Work: 1h");
  EXPECT_EQ(sent[2].second, "Time spent|Work: 2h  (2h 10m)");
}

TEST_F(AlertsTest, ZeroAndOutOfRangeThresholdsNeverFire) {
  // The mark of 0 is kept but never exceeds last_fired, so it is not pending. Without a label the
  // category name is used.
  AlertState state = alert_state({"Work", std::nullopt, {0, 18446744073709551615ull}, false});
  EXPECT_EQ(state.label, "Work");
  ASSERT_EQ(state.thresholds.size(), 1u);  // the mark beyond the duration range is skipped
  EXPECT_TRUE(pending_thresholds(state).empty());
}

TEST_F(AlertsTest, NothingPendingRefreshesOnceADay) {
  Instant start = local_instant(2025, 3, 4, 10, 0);
  FakeClock clock(start, start + 26h);
  auto [tx, rx] = shutdown_channel();
  // With no marks the next refresh is due at 04:00 sharp. The due instant itself does not count,
  // so with polls ten seconds apart the query may come as late as 04:00:10.
  threshold_alerts_monitor(std::move(rx), {work({})}, services(clock), clock);
  // At start, then once the next day after midnight + 4 h.
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0], start);
  EXPECT_GT(queries[1], local_instant(2025, 3, 5, 4, 0));
  EXPECT_LE(queries[1], local_instant(2025, 3, 5, 4, 0, 10));
}

TEST_F(AlertsTest, ThresholdsRearmOnANewServiceDay) {
  Instant start = local_instant(2025, 3, 4, 20, 0);
  FakeClock clock(start, local_instant(2025, 3, 5, 6, 0));
  // 10 minutes at 20:00, 20 by 21:00, the next day from 04:00 counting again from zero.
  minutes = [](Instant t) {
    if (t < local_instant(2025, 3, 4, 21, 0)) return 10.0;
    if (t < local_instant(2025, 3, 5, 4, 0)) return 20.0;
    return std::chrono::duration<double>(t - local_instant(2025, 3, 5, 4, 0)).count() / 60;
  };
  auto [tx, rx] = shutdown_channel();
  // The first message shows the jump from 10 to 20 minutes after 21:00. The second can come only
  // if the change of day cleared last_fired, since the mark of 15 had already been used.
  threshold_alerts_monitor(std::move(rx), {work({15})}, services(clock), clock);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].second, "Goal reached!|Work: 15m  (20m)");
  EXPECT_GE(sent[1].first, local_instant(2025, 3, 5, 4, 15));
  EXPECT_LE(sent[1].first, local_instant(2025, 3, 5, 4, 16));
}

TEST_F(AlertsTest, ServerDownKeepsTheLastTime) {
  AlertState state = alert_state(work({60}));
  FakeClock clock(local_instant(2025, 3, 4, 10, 0), local_instant(2025, 3, 4, 10, 0));
  auto s = services(clock);
  minutes = [](Instant) { return 30.0; };
  update_alert_time(state, clock.now(), s);
  EXPECT_EQ(state.time_spent, 30min);
  down = true;
  // 31 minutes is past the due time, which is 60 - 30 = 30 minutes after the first refresh, so the
  // query really is attempted and fails. A shorter step would return before asking.
  update_alert_time(state, clock.now() + 31min, s);
  EXPECT_EQ(state.time_spent, 30min);
  EXPECT_EQ(state.last_refresh, clock.now() + 31min);
}

TEST_F(AlertsTest, NoAlertsWaitsForShutdown) {
  Instant start = local_instant(2025, 3, 4, 10, 0);
  FakeClock clock(start, start);
  auto [tx, rx] = shutdown_channel();
  // The message is in the channel before the monitor starts, so its blocking receive has something
  // to return.
  ASSERT_TRUE(tx.try_send());
  threshold_alerts_monitor(std::move(rx), {}, services(clock), clock);
  EXPECT_TRUE(queries.empty());
}

}  // namespace
}  // namespace zv::notify
