/*
 * Checks the exact JSON line and timestamp, the log text of a display, and the worker's pacing and
 * stop. The worker test runs a real thread against the real clock, with record standing in for the
 * display and noting when each call came.
 */
#include "notify/queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/log_capture.h"
#include "testing/scoped_env.h"

namespace zv::notify {
namespace {

using namespace std::chrono_literals;

// The cast is needed because the system clock's own unit may be coarser than a nanosecond.
std::chrono::system_clock::time_point at(int64_t secs, int64_t nanos) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(secs)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::nanoseconds(nanos));
}

TEST(QueueTest, NotificationLine) {
  EXPECT_EQ(notification_line("T \"q\"", "a\nb", std::nullopt, at(1741046400, 0)),
            "{\"app\":\"Zorvek\",\"message\":\"a\\nb\",\"timestamp\":\"2025-03-04T00:00:00+00:00\","
            "\"title\":\"T \\\"q\\\"\"}\n");
  EXPECT_EQ(notification_line("T", "M", "", at(0, 0)),
            "{\"app\":\"Zorvek\",\"message\":\"M\",\"sender\":\"\",\"timestamp\":"
            "\"1970-01-01T00:00:00+00:00\",\"title\":\"T\"}\n");
  EXPECT_EQ(notification_timestamp(at(0, 120000000)), "1970-01-01T00:00:00.120+00:00");
  EXPECT_EQ(notification_timestamp(at(0, 123456000)), "1970-01-01T00:00:00.123456+00:00");
  EXPECT_EQ(notification_timestamp(at(0, 123456789)), "1970-01-01T00:00:00.123456789+00:00");
}

TEST(QueueTest, ShowingLogLine) {
  // No session bus: the desktop notification fails after its log line.
  zv::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  // With output-only set, show_notification would return before it logs anything.
  set_output_only(false);
  zv::testing::LogCapture log("%v");
  (void)show_notification("Build", "done", "ci\n");
  (void)show_notification("Build", "done", std::nullopt);
  auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u) << log.text();
  EXPECT_EQ(lines[0], R"(Showing (sender: ci\n): "Build\ndone")");
  EXPECT_EQ(lines[1], R"(Showing: "Build\ndone")");
}

// Filled on the worker thread and read by the test only after join, so it needs no lock.
std::vector<std::chrono::steady_clock::time_point> g_shown;
std::expected<void, NotifyError> record(const std::string&, const std::string&,
                                        const std::optional<std::string>&) {
  g_shown.push_back(std::chrono::steady_clock::now());
  return {};
}

TEST(QueueTest, WorkerSpacesDisplaysAndStopsOnShutdown) {
  g_shown.clear();
  NotificationQueue queue;
  auto [tx, rx] = shutdown_channel();
  // All three are queued before the worker starts, so any gap between displays comes from the
  // worker.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.send({"t", "m", std::nullopt}));
  std::thread worker([&queue, rx = std::move(rx)]() mutable {
    notification_worker(queue, std::move(rx), &record);
  });
  while (queue.len() > 0) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  // The queue is empty once the last item is taken, which can be almost a second before it is
  // shown. The stop is looked at only after that display, so three are still recorded.
  ASSERT_TRUE(tx.try_send());
  worker.join();
  ASSERT_EQ(g_shown.size(), 3u);
  // The worker reads its clock just before calling record, which reads it again, so a measured gap
  // can fall slightly under one second.
  EXPECT_GE(g_shown[1] - g_shown[0], 990ms);
  EXPECT_GE(g_shown[2] - g_shown[1], 990ms);
  // After the worker has gone, sends fail.
  auto sent = queue.send({"t", "m", std::nullopt});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "sending on a disconnected channel");
}

}  // namespace
}  // namespace zv::notify
