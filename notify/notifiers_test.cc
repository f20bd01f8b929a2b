/*
 * Runs the notifier bodies directly on the test's own thread against a FakeClock, so hours of
 * timetable take no real waiting. The clock is given a start and an end time, and the loops return
 * at the end although no stop was sent. The fixture's services record what is sent, stamped with
 * the clock's time, and the tests steer them by replacing the active and reachable functions.
 */
#include "notify/notifiers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "notify/testing/fake_clock.h"
#include "testing/scoped_env.h"

namespace zv::notify {
namespace {

using namespace std::chrono_literals;

// One recorded notification. The message stays empty for check-ins and scores, whose service calls
// carry no message text.
struct Sent {
  Instant at;
  std::string title;
  std::string message;
};

class NotifiersTest : public ::testing::Test {
 protected:
  // The spring-change case needs a zone with daylight saving, and local_instant and the service
  // day depend on the zone too.
  zv::testing::ScopedTimeZone tz_{zv::testing::kCentralEuropeanTime};

  // The lambdas hold the fixture and the clock by reference, so both must outlive the returned
  // record. They look up active and reachable at each call, so a test may replace these at any
  // time before the body runs.
  NotifierServices services(FakeClock& clock) {
    NotifierServices s;
    s.is_user_active = [this, &clock](const std::string&) -> std::expected<Activity, NotifyError> {
      // Noting the time of each query lets a test prove when activity was not asked for.
      active_checks.push_back(clock.now());
      return active(clock.now());
    };
    s.send_checkin = [this, &clock](const std::string& title) -> std::expected<void, NotifyError> {
      sent.push_back({clock.now(), title, ""});
      return {};
    };
    s.send_productivity_score = [this, &clock]() -> std::expected<void, NotifyError> {
      sent.push_back({clock.now(), "Productivity Score", ""});
      return {};
    };
    s.queue_notification = [this, &clock](
                               const std::string& t,
                               const std::string& m) -> std::expected<void, NotifyError> {
      sent.push_back({clock.now(), t, m});
      return {};
    };
    s.server_reachable = [this, &clock] { return reachable(clock.now()); };
    return s;
  }

  std::function<std::expected<Activity, NotifyError>(Instant)> active = [](Instant) {
    return Activity::kActive;
  };
  std::function<bool(Instant)> reachable = [](Instant) { return true; };
  std::vector<Instant> active_checks;
  std::vector<Sent> sent;
};

TEST_F(NotifiersTest, WaitUntilNextHour) {
  EXPECT_EQ(wait_until_next_hour(local_instant(2025, 3, 4, 14, 20, 30)), 39min + 30s);
  // On the exact hour the answer is a whole hour, not zero; with zero the check-in loop would fire
  // again at once.
  EXPECT_EQ(wait_until_next_hour(local_instant(2025, 3, 4, 14, 0, 0)), 3600s);
  // Fractions of a second count: 900 ms past 14:59:59 leaves 100 ms.
  EXPECT_EQ(wait_until_next_hour(local_instant(2025, 3, 4, 14, 59, 59) + 900ms), 100ms);
  // Across the spring change (02:00 becomes 03:00): from 01:30 the next hour starts at 03:00.
  EXPECT_EQ(wait_until_next_hour(local_instant(2025, 3, 30, 1, 30)), 30min);
}

TEST_F(NotifiersTest, ServiceDayStartsAtFour) {
  using std::chrono::year_month_day;
  EXPECT_EQ(service_date(local_instant(2025, 3, 4, 2, 0)),
            year_month_day(std::chrono::year(2025), std::chrono::March, std::chrono::day(3)));
  // The last second before four still belongs to the 3rd; four o'clock sharp is already the 4th.
  EXPECT_EQ(service_date(local_instant(2025, 3, 4, 3, 59, 59)),
            year_month_day(std::chrono::year(2025), std::chrono::March, std::chrono::day(3)));
  EXPECT_EQ(service_date(local_instant(2025, 3, 4, 4, 0)),
            year_month_day(std::chrono::year(2025), std::chrono::March, std::chrono::day(4)));
}

TEST_F(NotifiersTest, HourlyCheckinsOnFullHoursWhenActive) {
  // The end at 17:30 leaves exactly three full hours to be checked: 15:00, 16:00 and 17:00.
  FakeClock clock(local_instant(2025, 3, 4, 14, 20, 30), local_instant(2025, 3, 4, 17, 30));
  active = [](Instant t) {
    return t == local_instant(2025, 3, 4, 15, 0) ? Activity::kNotActive : Activity::kActive;
  };
  auto [tx, rx] = shutdown_channel();
  hourly_checkin_thread(std::move(rx), "host", services(clock), clock);
  ASSERT_EQ(sent.size(), 2u);  // 15:00 was AFK; 16:00 and 17:00 sent
  EXPECT_EQ(sent[0].at, local_instant(2025, 3, 4, 16, 0));
  EXPECT_EQ(sent[0].title, "Hourly summary");
  EXPECT_EQ(sent[1].at, local_instant(2025, 3, 4, 17, 0));
}

TEST_F(NotifiersTest, ShutdownWhileWaitingStopsAtOnce) {
  // The end lies months ahead, so the unmoved clock checked below shows that the message ended the
  // loop and not the time limit.
  FakeClock clock(local_instant(2025, 3, 4, 14, 0), local_instant(2026, 1, 1, 0, 0));
  auto [tx, rx] = shutdown_channel();
  // Sent before the loop starts, so the very first wait finds it.
  ASSERT_TRUE(tx.try_send());
  EXPECT_FALSE(tx.try_send());  // room for one message
  hourly_checkin_thread(std::move(rx), "host", services(clock), clock);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(clock.now(), local_instant(2025, 3, 4, 14, 0));
}

TEST_F(NotifiersTest, NewDayGreetingOncePerServiceDayWhenActive) {
  // Started at 03:58 on Tuesday 4 March 2025; inactive until 04:30 on the 5th.
  FakeClock clock(local_instant(2025, 3, 4, 3, 58), local_instant(2025, 3, 5, 9, 0));
  active = [](Instant t) {
    return t > local_instant(2025, 3, 5, 4, 0) && t < local_instant(2025, 3, 5, 4, 30)
               ? Activity::kNotActive
               : Activity::kActive;
  };
  auto [tx, rx] = shutdown_channel();
  new_day_thread(std::move(rx), "host", true, services(clock), clock);
  // Two greetings, each followed by a score because the flag is true.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].title, "New day");
  EXPECT_EQ(sent[0].message, "It is Tuesday, 2025-03-04");
  // At 03:58 the service day is still the 3rd, so the greeting falls to the next poll, five
  // minutes later.
  EXPECT_EQ(sent[0].at, local_instant(2025, 3, 4, 4, 3));
  EXPECT_EQ(sent[1].title, "Productivity Score");
  EXPECT_EQ(sent[1].at, local_instant(2025, 3, 4, 4, 3, 5));
  EXPECT_EQ(sent[2].message, "It is Wednesday, 2025-03-05");
  // The five-second sleep before the first score moves later polls to 04:08:05 and so on. On the
  // 5th the polls from 04:03:05 find the user away, and the one at 04:33:05 greets.
  EXPECT_GE(sent[2].at, local_instant(2025, 3, 5, 4, 30));
  EXPECT_LT(sent[2].at, local_instant(2025, 3, 5, 4, 36));
  // The server is asked only after the day changed.
  for (Instant t : active_checks) EXPECT_GE(t, local_instant(2025, 3, 4, 4, 0));
}

TEST_F(NotifiersTest, NewDayNotGreetedForTheDayInProgress) {
  FakeClock clock(local_instant(2025, 3, 4, 9, 0), local_instant(2025, 3, 4, 23, 0));
  auto [tx, rx] = shutdown_channel();
  new_day_thread(std::move(rx), "host", false, services(clock), clock);
  EXPECT_TRUE(sent.empty());
  // No query at all, since the service day stays the same from 09:00 to 23:00.
  EXPECT_TRUE(active_checks.empty());
  for (auto w : clock.waits) EXPECT_EQ(w, 300s);
}

TEST_F(NotifiersTest, ServerMonitorReportsChangesOnly) {
  Instant start = local_instant(2025, 3, 4, 12, 0);
  FakeClock clock(start, start + 60s);
  // The server is down for the checks at 0, 10 and 20 seconds and up from 30 on. Only the checks
  // at 0 and 30 see a change, so the others send nothing.
  reachable = [start](Instant t) { return t >= start + 30s; };
  auto [tx, rx] = shutdown_channel();
  server_monitor_thread(std::move(rx), services(clock), clock);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].title, "Server Unavailable");
  EXPECT_EQ(sent[0].message, "Zorvek server is down. Data may not be saved!");
  EXPECT_EQ(sent[0].at, start);
  EXPECT_EQ(sent[1].title, "Server Available");
  EXPECT_EQ(sent[1].message, "Zorvek server is back online.");
  EXPECT_EQ(sent[1].at, start + 30s);
  for (auto w : clock.waits) EXPECT_EQ(w, 10s);
}

TEST_F(NotifiersTest, DelayedScore) {
  Instant start = local_instant(2025, 3, 4, 12, 0);
  // Equal start and end do no harm here, as this body sleeps and never waits on a receiver.
  FakeClock clock(start, start);
  delayed_score_thread(false, services(clock), clock);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(clock.now(), start + 5s);
  // The clock already stands at 5 seconds from the first run, so this score is sent at 10.
  delayed_score_thread(true, services(clock), clock);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at, start + 10s);
}

}  // namespace
}  // namespace zv::notify
