/*
 * Checks exact texts built from hand-made category maps: the productivity score line and the
 * check-in list. Class settings come from JSON by way of read_class_settings, so a rule or score
 * is written as the server would send it.
 */
#include "notify/productivity.h"

#include <gtest/gtest.h>

#include "notify/checkin.h"

namespace zv::notify {
namespace {

std::vector<ClassSetting> classes(const char* text) {
  return read_class_settings(models::parse_json(text).value()).value();
}

TEST(ProductivityMessage, WeightedHoursAndProductiveShare) {
  auto scored = classes(R"([
      {"name": ["Work"], "rule": {"type": "regex"}, "data": {"score": 1}},
      {"name": ["Media", "Social Media"], "rule": {"type": "regex"}, "data": {"score": -1}}])");
  // Work gives 7200 s at score 1, +2.0 hours; Media > Social Media gives 1800 s at -1, -0.5;
  // Uncategorized adds nothing. The share is 7200 of 9900 s, 72.7%.
  CategoryTimeMap day = {{"Work > Programming", 7200},
                         {"Media > Social Media", 1800},
                         {"Uncategorized", 900},
                         {"All", 9900}};
  EXPECT_EQ(productivity_message(day, scored), "+1.5 (72.7% productive)");
  // "All" does not match the other entries here, and the result still follows those entries: the
  // total is not taken from it.
  EXPECT_EQ(productivity_message({{"Media > Social Media", 7200}, {"All", 1}}, scored),
            "-2.0 (0.0% productive)");
  // 15 minutes at score 1: 0.25 goes to the even tenth.
  EXPECT_EQ(productivity_message({{"Work", 900}, {"All", 5}}, scored), "+0.2 (100.0% productive)");
  // 0.75 is also an exact tie; its even tenth lies above, so it rounds up.
  EXPECT_EQ(productivity_message({{"Work", 2700}}, scored), "+0.8 (100.0% productive)");
  auto unscored = classes(R"([{"name": ["Work"], "rule": {"type": "regex"}}])");
  EXPECT_EQ(productivity_message(day, unscored), "+0.0 (0.0% productive)");
  EXPECT_EQ(productivity_message({{"All", 9900}}, scored), std::nullopt);
  EXPECT_EQ(productivity_message({}, scored), std::nullopt);
}

TEST(Checkin, EntriesAndBody) {
  CategoryTimeMap day = {{"Work", 7500}, {"Media", 2700}, {"Comms", 60}, {"All", 10260}};
  auto entries = checkin_entries(day);
  EXPECT_EQ(checkin_body(entries), "- \U0001F4BC Work: 2h 5m\n- \U0001F4F1 Media: 45m");
  // The subcategory is folded into its top level: 3000 + 600 s make one hour, and zero minutes are
  // left out.
  EXPECT_EQ(
      checkin_body(checkin_entries({{"Work > Programming", 3000}, {"Work", 600}, {"All", 3600}})),
      "- \U0001F4BC Work: 1h");
  // Four of the six come out, and odd seconds are cut: 500 s is 8m, 400 s is 6m.
  CategoryTimeMap six = {{"A", 600}, {"B", 500}, {"C", 400},   {"D", 300},
                         {"E", 200}, {"F", 100}, {"All", 2100}};
  EXPECT_EQ(checkin_body(checkin_entries(six)),
            "- \U0001F4CA A: 10m\n- \U0001F4CA B: 8m\n- \U0001F4CA C: 6m\n- \U0001F4CA D: 5m");
  EXPECT_TRUE(checkin_entries({{"All", 0}}).empty());
}

}  // namespace
}  // namespace zv::notify
