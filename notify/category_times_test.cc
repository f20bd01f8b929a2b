/*
 * Checks the calculations behind the category notifications on literal maps and parsed JSON,
 * without a client or server. Formatting, ranking, folding and shaping are compared with whole
 * expected results, so an extra or lost key fails as well. The service-day tests run under a fixed
 * time zone, because the code under test reads the local one.
 */
#include "notify/category_times.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "testing/scoped_env.h"

namespace zv::notify {
namespace {

using models::Json;

TEST(FormatDuration, Table) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  // 90,061 is 86,400 + 3,600 + 60 + 1, one of each unit, and its last second is dropped. 3,601
  // shows that zero minutes are left out and do not bring the seconds back.
  for (const Case& c :
       {Case{0, "0s"}, Case{59, "59s"}, Case{60, "1m"}, Case{3600, "1h"}, Case{3661, "1h 1m"},
        Case{86400, "1d"}, Case{90061, "1d 1h 1m"}, Case{93784, "1d 2h 3m"}, Case{3601, "1h"},
        Case{-5, "-5s"}, Case{-3661, "-1s"}}) {
    EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
  }
  EXPECT_EQ(format_duration(59, 900'000'000), "59s");  // 59.9 seconds
}

TEST(CategoryWithEmoji, WholeLowerCasedName) {
  EXPECT_EQ(category_with_emoji("Work"), "\U0001F4BC Work");
  EXPECT_EQ(category_with_emoji("WORK"), "\U0001F4BC WORK");
  EXPECT_EQ(category_with_emoji("Writing"), "\u270D\uFE0F Writing");
  // "Comms" is no word of the table, so it takes the fallback emoji.
  EXPECT_EQ(category_with_emoji("Comms"), "\U0001F4CA Comms");
  EXPECT_EQ(category_with_emoji("Media > Social Media"), "\U0001F4CA Media > Social Media");
  EXPECT_EQ(category_with_emoji("YouTube"), "\U0001F4FA YouTube");
  EXPECT_EQ(category_with_emoji("WOR\u212A"), "\U0001F4BC WOR\u212A");  // Kelvin sign lowers to k
}

TEST(TopCategories, AboveTwoPercentLargestFirst) {
  // Two percent of 1000 is 20: A sits exactly on the limit and is dropped, B is just above it. C's
  // 500 seconds are 8 minutes and 20 seconds, shown as "8m".
  CategoryTimeMap map = {{"All", 1000}, {"A", 20}, {"B", 21}, {"C", 500}};
  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(top_categories(map, 4), (Entries{{"C", "8m"}, {"B", "21s"}}));
  EXPECT_EQ(top_categories(map, 1), (Entries{{"C", "8m"}}));
  // With a total of 0 the threshold would be 0 and A would pass, so this covers the early return.
  EXPECT_TRUE(top_categories({{"All", 0}, {"A", 10}}, 4).empty());
  EXPECT_TRUE(top_categories({{"A", 10}}, 4).empty());
  EXPECT_TRUE(top_categories({}, 4).empty());
}

TEST(TopLevelTotals, FoldsPathsToTheirTop) {
  // Work gathers 20 + 10. Media has no entry of its own and still appears, created by its child.
  CategoryTimeMap map = {
      {"Work > Programming", 20}, {"Work", 10}, {"Media > Games", 5}, {"All", 35}};
  EXPECT_EQ(top_level_totals(map), (CategoryTimeMap{{"Work", 30}, {"Media", 5}, {"All", 35}}));
}

TEST(ShapeCategoryTimes, Hierarchy) {
  // Work becomes 10 + 20 + 5 = 35 and Programming 20 + 5 = 25, while the deepest path keeps its 5
  // and "All" is not added to.
  CategoryTimeMap raw = {
      {"Work", 10}, {"Work > Programming", 20}, {"Work > Programming > Zorvek", 5}, {"All", 40}};
  CategoryTimeMap hierarchy = {
      {"Work", 35}, {"Work > Programming", 25}, {"Work > Programming > Zorvek", 5}, {"All", 40}};
  EXPECT_EQ(shape_category_times(raw, 0), raw);
  EXPECT_EQ(shape_category_times(raw, 1), (CategoryTimeMap{{"Work", 35}, {"All", 40}}));
  EXPECT_EQ(shape_category_times(raw, 2), hierarchy);
  EXPECT_EQ(shape_category_times(raw, 7), hierarchy);
}

TEST(FoldCategoryReply, CategoryNamesAndTotal) {
  // The first two events share a path, 10 + 1.5. "Unknown" collects 2 + 3 + 5 from the empty
  // array, the array without strings and the object. The text duration, the missing members and
  // the elements that are not objects add nothing, and the 9 under "All" gives way to the total of
  // 100.
  Json reply = models::parse_json(R"({"duration": 100, "cat_events": [
      {"duration": 10, "data": {"$category": ["Work", "Programming"]}},
      {"duration": 1.5, "data": {"$category": ["Work", 3, "Programming"]}},
      {"duration": 2, "data": {"$category": []}},
      {"duration": 3, "data": {"$category": [1, 2]}},
      {"duration": 4, "data": {"$category": "Plain"}},
      {"duration": 5, "data": {"$category": {"x": 1}}},
      {"duration": "6", "data": {"$category": "Skipped"}},
      {"duration": 7, "data": {"other": 1}},
      {"duration": 8},
      [1], null,
      {"duration": 9, "data": {"$category": "All"}}]})").value();
  EXPECT_EQ(
      fold_category_reply(reply),
      (CategoryTimeMap{{"Work > Programming", 11.5}, {"Unknown", 10}, {"Plain", 4}, {"All", 100}}));
  // Without a total, "All" is the sum of the categories; with nothing, 0.
  EXPECT_EQ(fold_category_reply(models::parse_json(R"({"cat_events": [
      {"duration": 10, "data": {"$category": "A"}},
      {"duration": 20, "data": {"$category": "B"}}]})").value()),
            (CategoryTimeMap{{"A", 10}, {"B", 20}, {"All", 30}}));
  EXPECT_EQ(fold_category_reply(Json::object()), (CategoryTimeMap{{"All", 0}}));
  EXPECT_EQ(fold_category_reply(Json()), (CategoryTimeMap{{"All", 0}}));
  EXPECT_EQ(fold_category_reply(models::parse_json(R"({"duration": 12, "cat_events": []})").value()),
            (CategoryTimeMap{{"All", 12}}));
}

class ServiceDay : public ::testing::Test {
 protected:
  // As a fixture member it is constructed before each test body runs, so the zone is in place when
  // service_day converts.
  zv::testing::ScopedTimeZone tz_{zv::testing::kCentralEuropeanTime};

  // Dereferenced unchecked, so the dates passed in must be valid.
  static models::DateTime utc(int y, unsigned mo, unsigned d, unsigned h, unsigned mi) {
    return *models::datetime_from_civil(y, mo, d, h, mi);
  }
  static models::TimeInterval day(models::DateTime start) {
    return {start, models::datetime_add(start, models::duration_from_seconds(86400))};
  }
};

TEST_F(ServiceDay, RunsFromFourToFourLocalTime) {
  // Winter (UTC+1): 04:00 local is 03:00 UTC.
  EXPECT_EQ(service_day(utc(2024, 1, 10, 12, 0)), day(utc(2024, 1, 10, 3, 0)));
  // 03:00 UTC is exactly 04:00 local time, and the boundary belongs to the new day.
  EXPECT_EQ(service_day(utc(2024, 1, 10, 3, 0)), day(utc(2024, 1, 10, 3, 0)));
  // 02:00 local on the 10th (01:00 UTC) still belongs to the day begun on the 9th.
  EXPECT_EQ(service_day(utc(2024, 1, 10, 1, 0)), day(utc(2024, 1, 9, 3, 0)));
  // 23:30 UTC on the 9th is 00:30 local on the 10th: also the day begun on the 9th.
  EXPECT_EQ(service_day(utc(2024, 1, 9, 23, 30)), day(utc(2024, 1, 9, 3, 0)));
  // Summer (UTC+2).
  EXPECT_EQ(service_day(utc(2024, 7, 1, 12, 0)), day(utc(2024, 7, 1, 2, 0)));
  // On the day of the spring change the day is four hours after local midnight (still winter
  // time), and 24 hours long.
  EXPECT_EQ(service_day(utc(2024, 3, 31, 12, 0)), day(utc(2024, 3, 31, 3, 0)));
}

}  // namespace
}  // namespace zv::notify
