// The notification service's numbers against a real zv-desktop filled with window, AFK and
// browser events: the time per category of a day at each detail, the check-in, the productivity
// score, the activity check, and the events query itself with its browser and category options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "client/canonical_query.h"
#include "models/datetime.h"
#include "models/json_forms.h"
#include "notify/activity.h"
#include "notify/category_times.h"
#include "notify/checkin.h"
#include "notify/events_query.h"
#include "notify/productivity.h"
#include "notify/service_globals.h"
#include "platform/env.h"
#include "tests/harness.h"

namespace zv::notify {
namespace {

using namespace std::chrono_literals;
using models::DateTime;

constexpr const char* kHost = "testhost";

DateTime plus(DateTime t, double seconds) {
  return models::datetime_add(t, models::duration_from_seconds(seconds));
}

class LocalServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Days are reckoned in local time; fix the zone so the day's bounds are known.
    zv::platform::set_env("TZ", "UTC0");
    tzset();
    home_ = new e2e::TempHome;
    zv::platform::set_env("XDG_CACHE_HOME", home_->cache().c_str());
    port_ = e2e::free_port();
    desktop_ = new e2e::Process(e2e::program_path("zv-desktop"),
                                {"--daemon", "--port", std::to_string(port_)}, home_->environment(),
                                home_->root());
    ASSERT_TRUE(e2e::wait_for_http(port_, "/api/0/info", 20s)) << desktop_->err();

    // Yesterday's service day, and the one before it.
    day_ = service_day(
               models::datetime_sub(models::datetime_now(), models::duration_from_seconds(86400)))
               .start;
    DateTime before = models::datetime_sub(day_, models::duration_from_seconds(86400));
    const double h = 3600;

    bucket("zv-watcher-afk_testhost", "afkstatus");
    events("zv-watcher-afk_testhost", {{day_, 4 * h, 4 * h, R"({"status":"not-afk"})"},
                                       {day_, 8 * h, 1 * h, R"({"status":"afk"})"},
                                       {day_, 9 * h, 1 * h, R"({"status":"not-afk"})"},
                                       {before, 4 * h, 1 * h, R"({"status":"afk"})"}});
    bucket("zv-watcher-window_testhost", "currentwindow");
    events("zv-watcher-window_testhost",
           {{day_, 4 * h, 2 * h, R"({"app":"vim","title":"main.cc"})"},
            {day_, 6 * h, 0.5 * h, R"({"app":"Firefox","title":"reddit - r/cpp"})"},
            {day_, 6.5 * h, 0.25 * h, R"({"app":"Notes","title":"plain"})"},
            // While away: counted only as an audible browser tab.
            {day_, 8 * h, 1200, R"({"app":"Google Chrome","title":"YouTube - music"})"},
            // While away on the day before: counted through the always-active pattern.
            {before, 4 * h, 1800, R"({"app":"Zoom","title":"Weekly"})"}});
    bucket("zv-watcher-web-chrome_testhost", "web.tab.current");
    events("zv-watcher-web-chrome_testhost",
           {{day_, 8 * h, 1200,
             R"({"url":"https://www.youtube.com/watch","title":"YouTube - music",)"
             R"("audible":true,"incognito":false})"}});

    setting("classes", R"([
        {"id": 1, "name": ["Work"], "rule": {"type": "regex", "regex": "Google Docs"},
         "data": {"score": 1}},
        {"id": 2, "name": ["Work", "Programming"], "rule": {"type": "regex", "regex": "vim"}},
        {"id": 3, "name": ["Media", "Social Media"],
         "rule": {"type": "regex", "regex": "REDDIT", "ignore_case": true},
         "data": {"score": -1}},
        {"id": 4, "name": ["Media", "Video"], "rule": {"type": "regex", "regex": "YouTube"}}])");
    setting("always_active_pattern", R"("Zoom")");

    auto client = ZvClient::create(port_, "zv-notify");
    ASSERT_TRUE(client.has_value()) << client.error().text();
    ASSERT_TRUE(set_zv_client(std::move(*client)));
    ASSERT_TRUE(set_hostname(kHost));
  }

  static void TearDownTestSuite() {
    delete desktop_;
    delete home_;
  }

  struct Ev {
    DateTime base;
    double offset, duration;
    const char* data;
  };

  static void bucket(const std::string& id, const std::string& type) {
    auto r =
        e2e::http_request(port_, "POST", "/api/0/buckets/" + id,
                          R"({"client":"test","type":")" + type + R"(","hostname":"testhost"})");
    ASSERT_EQ(r.status, 200) << r.body;
  }
  static void events(const std::string& id, const std::vector<Ev>& list) {
    std::string body = "[";
    for (const auto& e : list) {
      if (body.size() > 1) body += ",";
      body += R"({"timestamp":")" + models::datetime_to_json_text(plus(e.base, e.offset)) +
              R"(","duration":)" + std::to_string(e.duration) + R"(,"data":)" + e.data + "}";
    }
    body += "]";
    auto r = e2e::http_request(port_, "POST", "/api/0/buckets/" + id + "/events", body);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  static void setting(const std::string& key, const std::string& value) {
    auto r = e2e::http_request(port_, "POST", "/api/0/settings/" + key, value);
    ASSERT_EQ(r.status, 201) << r.body;
  }

  // The sum of the not-AFK window events of the day for one form of the events query.
  static double day_sum(const client::CanonicalQueryParams& params) {
    auto text = client::canonical_events_query(params);
    EXPECT_TRUE(text.has_value());
    // Only the categorize piece ends in ";": the caller ends the others.
    std::string full =
        *text + (text->ends_with(';') ? "" : ";") + "\nRETURN = sum_durations(events);";
    models::TimeInterval period = service_day(plus(day_, 5 * 3600));
    auto reply = zv_client()->run_query(full, {period});
    // On failure, show what the server said.
    EXPECT_TRUE(reply.has_value())
        << e2e::http_request(port_, "POST", "/api/0/query",
                             client::notify::query_request_body(full, {period}))
               .body
        << "\n"
        << full;
    if (!reply || reply->empty() || !reply->front().is_number()) return -1;
    return reply->front().get<double>();
  }

  static client::WindowAfk window_afk() {
    client::WindowAfk p;
    p.window_bucket_id = "zv-watcher-window_testhost";
    p.afk_bucket_id = "zv-watcher-afk_testhost";
    p.common.afk_filter = true;
    return p;
  }

  static inline e2e::TempHome* home_ = nullptr;
  static inline e2e::Process* desktop_ = nullptr;
  static inline uint16_t port_ = 0;
  static inline DateTime day_;
};

TEST_F(LocalServer, CategoryTimesAtEachDetail) {
  DateTime reference = plus(day_, 5 * 3600);
  EXPECT_EQ(category_times(reference, 0).value(), (CategoryTimeMap{{"Work > Programming", 7200},
                                                                   {"Media > Social Media", 1800},
                                                                   {"Uncategorized", 900},
                                                                   {"All", 9900}}));
  EXPECT_EQ(
      category_times(reference, 1).value(),
      (CategoryTimeMap{{"Work", 7200}, {"Media", 1800}, {"Uncategorized", 900}, {"All", 9900}}));
  EXPECT_EQ(category_times(reference, 2).value(), (CategoryTimeMap{{"Work", 7200},
                                                                   {"Work > Programming", 7200},
                                                                   {"Media", 1800},
                                                                   {"Media > Social Media", 1800},
                                                                   {"Uncategorized", 900},
                                                                   {"All", 9900}}));
  // The same day from any instant inside it; away time made active by the pattern the day before.
  EXPECT_EQ(category_times(plus(day_, 86399), 1).value(), category_times(reference, 1).value());
  EXPECT_EQ(category_times(plus(day_, -3600), 0).value(),
            (CategoryTimeMap{{"Uncategorized", 1800}, {"All", 1800}}));
}

TEST_F(LocalServer, CheckinAndProductivityScore) {
  std::vector<std::pair<std::string, std::string>> sent;
  NotificationSink sink = [&](const std::string& title, const std::string& message) {
    sent.emplace_back(title, message);
    return std::expected<void, NotifyError>{};
  };
  ASSERT_TRUE(send_checkin("Time yesterday", plus(day_, 5 * 3600), sink).has_value());
  ASSERT_TRUE(send_productivity_score(sink).has_value());
  // A day with nothing recorded sends nothing.
  ASSERT_TRUE(send_checkin("Empty", plus(day_, -3 * 86400), sink).has_value());
  using Sent = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sent, (Sent{{"Time yesterday",
                         "- \U0001F4BC Work: 2h\n- \U0001F4F1 Media: 30m\n"
                         "- \U0001F4CA Uncategorized: 15m"},
                        {"Productivity Score", "+1.5 (72.7% productive)"}}));
  NotificationSink failing = [](const std::string&, const std::string&) {
    return std::expected<void, NotifyError>(std::unexpected("queue full"));
  };
  EXPECT_EQ(send_checkin("Time yesterday", plus(day_, 5 * 3600), failing).error(), "queue full");
}

TEST_F(LocalServer, MissingBucketsAreNamed) {
  // A host whose watchers never ran: the server's refusal names the bucket, and so does the error.
  const std::string expected =
      "The server has no bucket zv-watcher-window_otherhost or zv-watcher-afk_otherhost, which a "
      "window watcher and an AFK watcher record: ";
  auto active = is_user_active("otherhost");
  ASSERT_FALSE(active.has_value());
  EXPECT_EQ(active.error().text().rfind(expected, 0), 0u) << active.error().text();
  EXPECT_NE(active.error().text().find("'zv-watcher-window_otherhost'"), std::string::npos)
      << active.error().text();

  // The window bucket alone: the AFK bucket is the one the server names.
  bucket("zv-watcher-window_windowonly", "currentwindow");
  auto text = host_events_query("windowonly", std::nullopt, "RETURN = 1;");
  ASSERT_TRUE(text.has_value());
  auto reply = run_events_query(*zv_client(), "windowonly", *text, service_day(day_));
  ASSERT_FALSE(reply.has_value());
  EXPECT_NE(reply.error().text().find("zv-watcher-afk_windowonly, which"), std::string::npos)
      << reply.error().text();
  EXPECT_NE(reply.error().text().find("'zv-watcher-afk_windowonly'"), std::string::npos)
      << reply.error().text();

  // Any other refusal keeps the client's own text.
  auto bad = run_events_query(*zv_client(), kHost, "RETURN = nothing;", service_day(day_));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text().rfind("error status 400 for url (", 0), 0u) << bad.error().text();
}

TEST_F(LocalServer, ActivityOfTheLastThreeMinutes) {
  EXPECT_EQ(is_user_active(kHost), Activity::kNotActive);
  DateTime now = models::datetime_now();
  events("zv-watcher-afk_testhost", {{now, -170, 160, R"({"status":"not-afk"})"}});
  events("zv-watcher-window_testhost", {{now, -100, 60, R"({"app":"vim","title":"x"})"}});
  EXPECT_EQ(is_user_active(kHost), Activity::kActive);
}

TEST_F(LocalServer, EventsQueryOptionsOnTheServer) {
  client::WindowAfk p = window_afk();
  EXPECT_EQ(day_sum(p), 9900);
  p.common.afk_filter = false;
  EXPECT_EQ(day_sum(p), 9900 + 1200);
  // Audible browser tabs count as active time.
  p = window_afk();
  p.common.browser_bucket_ids = {"zv-watcher-web-chrome_testhost"};
  EXPECT_EQ(day_sum(p), 9900);
  p.common.audible_as_active = true;
  EXPECT_EQ(day_sum(p), 9900 + 1200);
  // A category filter, with names that need quoting.
  p = window_afk();
  p.common.class_rules = {{{"Media", "Social Media"}, {"regex", "reddit", false}},
                          {{R"(Back\slash)", R"(Say "hi")"}, {"regex", R"(^Notes$)", false}}};
  p.common.category_filter = {{"Media", "Social Media"}};
  EXPECT_EQ(day_sum(p), 1800);
  p.common.category_filter = {{R"(Back\slash)", R"(Say "hi")"}};
  EXPECT_EQ(day_sum(p), 900);
  // An always-active pattern with a double quote reaches the server intact.
  p = window_afk();
  p.always_active_pattern = R"(^Google Chrome$|"never")";
  EXPECT_EQ(day_sum(p), 9900 + 1200);
  client::AppBucket apps;
  apps.app_bucket_id = "zv-watcher-window_testhost";
  EXPECT_EQ(day_sum(apps), 9900 + 1200);
}

TEST_F(LocalServer, SettingsAndInfo) {
  EXPECT_TRUE(zv_client()->get_info().has_value());
  EXPECT_TRUE(zv_client()->get_setting("never-stored").value().is_null());
  EXPECT_EQ(zv_client()->get_setting("always_active_pattern").value(), "Zoom");
  auto refused = zv_client()->get_setting(std::string(128, 'k'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, client::ClientError::Kind::kStatus);
  EXPECT_NE(refused.error().text().find(": Too long key"), std::string::npos)
      << refused.error().text();
}

// Last, as it adds to the day: a reference time asked again within 60 seconds gets the stored
// numbers; another reference time of the same day asks the server.
TEST_F(LocalServer, CategoryTimesKeptForAMinute) {
  events("zv-watcher-window_testhost", {{day_, 7 * 3600, 600, R"({"app":"vim","title":"b.cc"})"}});
  EXPECT_EQ(category_times(plus(day_, 5 * 3600), 1).value().at("All"), 9900);
  EXPECT_EQ(category_times(plus(day_, 6 * 3600), 1).value().at("All"), 10500);
}

}  // namespace
}  // namespace zv::notify
