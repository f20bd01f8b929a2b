/*
 * Checks how the classes setting is read, what the built-in rules hold and how scores are
 * inherited. Inputs are JSON texts passed through read_class_settings, so the score tests depend
 * on the reader as well. No client or server is involved.
 */
#include "notify/classes.h"

#include <gtest/gtest.h>

namespace zv::notify {
namespace {

using models::Json;

// A rejected text marks the test as failed but does not stop it; the caller then gets an empty
// list.
std::vector<ClassSetting> read(const char* text) {
  auto classes = read_class_settings(models::parse_json(text).value());
  EXPECT_TRUE(classes.has_value()) << classes.error();
  return classes.value_or(std::vector<ClassSetting>{});
}

TEST(ReadClassSettings, FieldsAndDefaults) {
  // The first element has every field plus an unknown member, which is ignored. The second has
  // nulls where they are allowed, and the third leaves out the id and data and has an empty name,
  // which is accepted.
  auto classes = read(R"([
      {"id": 3, "name": ["Work", "Programming"], "rule": {"type": "regex", "regex": "vim",
       "ignore_case": true}, "data": {"score": 2, "color": "#fff"}, "extra": [1, {"a": 2}]},
      {"id": null, "name": ["Media"], "rule": {"type": "none"}, "data": null},
      {"name": [], "rule": {"type": "regex"}}])");
  // Stops the test here on a wrong count, since the lines below index into the list.
  ASSERT_EQ(classes.size(), 3u);
  EXPECT_EQ(classes[0].id, 3);
  EXPECT_EQ(classes[0].name, (std::vector<std::string>{"Work", "Programming"}));
  EXPECT_EQ(classes[0].rule, (client::CategorySpec{"regex", "vim", true}));
  ASSERT_TRUE(classes[0].data);
  EXPECT_EQ((*classes[0].data)["score"], 2);
  EXPECT_EQ(classes[1].id, std::nullopt);
  // A rule that gives only its type has an empty regex and does not ignore case.
  EXPECT_EQ(classes[1].rule, (client::CategorySpec{"none", "", false}));
  EXPECT_FALSE(classes[1].data);
  EXPECT_TRUE(classes[2].name.empty());
  EXPECT_TRUE(read("[]").empty());
}

TEST(ReadClassSettings, OneBadElementRejectsTheList) {
  // The second text puts the faulty element between two good ones, so keeping just the valid ones
  // would fail. An id of 1.0 is refused for being a fraction type although its value is whole, and
  // the two large ids lie outside the signed 32-bit range.
  const char* kBad[] = {
      R"({"name": ["A"], "rule": {"type": "regex"}})",  // not a list
      R"([{"name": ["A"], "rule": {"type": "regex"}}, {"name": ["B"]},
          {"name": ["C"], "rule": {"type": "regex"}}])",
      R"([{"rule": {"type": "regex"}}])",
      R"([{"name": ["A"], "rule": {"regex": "x"}}])",
      R"([{"name": ["A"], "rule": {"type": null}}])",
      R"([{"name": null, "rule": {"type": "regex"}}])",
      R"([{"name": ["A", 1], "rule": {"type": "regex"}}])",
      R"([{"name": ["A"], "rule": {"type": "regex", "regex": null}}])",
      R"([{"name": ["A"], "rule": {"type": "regex", "ignore_case": 1}}])",
      R"([{"id": 1.0, "name": ["A"], "rule": {"type": "regex"}}])",
      R"([{"id": 3000000000, "name": ["A"], "rule": {"type": "regex"}}])",
      R"([{"id": -2147483649, "name": ["A"], "rule": {"type": "regex"}}])",
      R"(["A"])",
      "null",
  };
  for (const char* text : kBad) {
    EXPECT_FALSE(read_class_settings(models::parse_json(text).value()).has_value()) << text;
  }
  // The name is present, so the error must point to the rule.
  auto missing = read_class_settings(models::parse_json(R"([{"name": ["B"]}])").value());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `rule`");
  // Both ends of the 32-bit range are still accepted.
  auto limits = read(R"([{"id": 2147483647, "name": ["A"], "rule": {"type": "regex"}},
                         {"id": -2147483648, "name": ["B"], "rule": {"type": "regex"}}])");
  ASSERT_EQ(limits.size(), 2u);
  EXPECT_EQ(limits[1].id, -2147483648);
}

TEST(DefaultClasses, ThirteenRegexRulesWithoutScores) {
  auto rules = default_classes();
  // The count and the positions below are fixed, so a change to the built-in list has to be
  // matched here.
  ASSERT_EQ(rules.size(), 13u);
  EXPECT_EQ(rules[0],
            (client::ClassRule{{"Work"}, {"regex", "Google Docs|libreoffice|ReText", false}}));
  EXPECT_EQ(rules[2],
            (client::ClassRule{{"Work", "Programming", "Zorvek"}, {"regex", "Zorvek|zv-", true}}));
  EXPECT_EQ(rules[12], (client::ClassRule{{"Comms", "Email"},
                                          {"regex", "Gmail|Thunderbird|mutt|alpine", false}}));
  for (const auto& rule : rules) EXPECT_EQ(rule.second.type, "regex");
}

TEST(ClassScore, WalksUpToTheNearestScoredAncestor) {
  // The scores cover a number, decimal texts with sign and exponent, and texts that must not
  // count: a word, a leading space and "inf". The second Audio class has a score, the first has
  // none.
  auto classes = read(R"([
      {"name": ["Work"], "rule": {"type": "regex"}, "data": {"score": 1}},
      {"name": ["Work", "Programming"], "rule": {"type": "regex"}, "data": {"score": "2.5"}},
      {"name": ["Work", "Image"], "rule": {"type": "regex"}, "data": {"score": "high"}},
      {"name": ["Work", "Audio"], "rule": {"type": "regex"}},
      {"name": ["Work", "Audio"], "rule": {"type": "regex"}, "data": {"score": 9}},
      {"name": ["Media"], "rule": {"type": "regex"}, "data": {"score": "-1e0"}},
      {"name": ["Media", "X"], "rule": {"type": "regex"}, "data": {"score": " 1"}},
      {"name": ["Media", "Y"], "rule": {"type": "regex"}, "data": {"score": "+1.5"}},
      {"name": ["Media", "Z"], "rule": {"type": "regex"}, "data": {"score": "inf"}},
      {"name": [], "rule": {"type": "regex"}, "data": {"score": 4}}])");
  auto score = [&](std::vector<std::string> path) { return class_score(path, classes); };
  // No class has the three-part name, so the score comes from its parent, "2.5" read as a number.
  EXPECT_EQ(score({"Work", "Programming", "Zorvek"}), 2.5);
  EXPECT_EQ(score({"Work", "Image"}), 1);  // unreadable score: the parent's
  EXPECT_EQ(score({"Work", "Audio"}), 1);  // only the first class of a name counts
  EXPECT_EQ(score({"Media"}), -1);
  // The leading space makes the text unreadable, so Media's "-1e0" applies.
  EXPECT_EQ(score({"Media", "X"}), -1);
  EXPECT_EQ(score({"Media", "Y"}), 1.5);
  EXPECT_EQ(score({"Media", "Z"}), -1);
  EXPECT_EQ(score({"Comms"}), 0);  // a one-part path never tries the empty path
  // The empty path matches the class with the empty name directly.
  EXPECT_EQ(score({}), 4);
  // With no classes at all, the walk ends at the default of 0.
  EXPECT_EQ(class_score({}, {}), 0);
}

}  // namespace
}  // namespace zv::notify
