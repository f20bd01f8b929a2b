/*
 * Checks the equality filters and the regex filter on small event lists. The equality table runs
 * filter and exclude on the same input and expects opposite results, which holds because the key
 * is present in those rows. Missing keys and order are tested apart, by comparing ids. The last
 * test covers searches that fail while running, including the warnings they log.
 */
#include "transform/filter_keyvals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transform/testing/event_fixture.h"

namespace zv::transform {
namespace {

using models::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace testing;

// An event without an id shows up as -1, so the list keeps one entry per event.
std::vector<int64_t> ids(const std::vector<models::Event>& events) {
  std::vector<int64_t> out;
  for (const auto& e : events) out.push_back(e.id.value_or(-1));
  return out;
}

TEST(FilterKeyvalsTest, EqualityByValue) {
  struct Case {
    const char* name;
    Json data;
    std::vector<Json> values;
    bool equal;  // filter keeps and exclude drops
  };
  // The rows pin down what equal means: integer 1 and float 1.0 differ, while -0.0 and 0.0 are
  // equal. The order of object keys does not matter, but [1,2] and [2,1] are different arrays. A
  // null value under the key is a real value that a listed null matches, unlike a missing key.
  const Case cases[] = {
      {"listed string", Json{{"host", "laptop"}}, {"laptop", "desktop"}, true},
      {"unlisted string", Json{{"host", "phone"}}, {"laptop", "desktop"}, false},
      {"null and null", Json{{"host", nullptr}}, {nullptr}, true},
      {"integer and float", Json{{"host", 1}}, {1.0}, false},
      {"integer and integer", Json{{"host", 1}}, {1}, true},
      {"negative zero", Json{{"host", -0.0}}, {0.0}, true},
      {"booleans", Json{{"host", true}}, {false, true}, true},
      {"object key order",
       models::parse_json(R"({"host":{"a":1,"b":[1,2]}})").value(),
       {models::parse_json(R"({"b":[1,2],"a":1})").value()},
       true},
      {"array order", models::parse_json(R"({"host":[1,2]})").value(), {models::parse_json("[2,1]").value()}, false},
      {"empty value list", Json{{"host", "laptop"}}, {}, false},
  };
  for (const Case& c : cases) {
    std::vector<models::Event> events{event_at(at("10:00"), secs(1), c.data, 1)};
    // The list is passed as a named variable and therefore copied, so the second call below sees
    // the same input.
    EXPECT_EQ(filter_keyvals(events, "host", c.values).size(), c.equal ? 1u : 0u) << c.name;
    EXPECT_EQ(exclude_keyvals(events, "host", c.values).size(), c.equal ? 0u : 1u) << c.name;
  }
}

TEST(FilterKeyvalsTest, MissingKeyAndOrder) {
  // Event 2 lacks the key and event 5 spells it "Host"; keys are case-sensitive, so both count as
  // missing and are kept by exclude.
  std::vector<models::Event> events{
      event_at(at("10:00"), secs(1), Json{{"host", "a"}}, 1),
      event_at(at("10:01"), secs(1), Json{{"other", "a"}}, 2),
      event_at(at("10:02"), secs(1), Json{{"host", "b"}}, 3),
      event_at(at("10:03"), secs(1), Json{{"host", "a"}}, 4),
      event_at(at("10:04"), secs(1), Json{{"Host", "a"}}, 5),
  };
  EXPECT_THAT(ids(filter_keyvals(events, "host", {"a"})), ElementsAre(1, 4));
  EXPECT_THAT(ids(exclude_keyvals(events, "host", {"a"})), ElementsAre(2, 3, 5));
  EXPECT_THAT(ids(exclude_keyvals(events, "host", {})), ElementsAre(1, 2, 3, 4, 5));
}

TEST(FilterKeyvalsTest, Regex) {
  struct Case {
    const char* name;
    Json data;
    const char* pattern;
    bool kept;
  };
  // A match anywhere in the string is enough unless the pattern is anchored. The number 5 is not
  // turned into text for the search, and a string inside an array is not reached.
  const Case cases[] = {
      {"partial match", Json{{"title", "my work notes"}}, "work", true},
      {"anchored", Json{{"title", "my work notes"}}, "^work$", false},
      {"number is not searched", Json{{"title", 5}}, "5", false},
      {"missing key", Json{{"app", "work"}}, "work", false},
      {"string in array is not searched", models::parse_json(R"({"title":["work"]})").value(), "work", false},
      {"look-ahead", Json{{"title", "work item"}}, "work(?= item)", true},
  };
  for (const Case& c : cases) {
    auto regex = Regex::compile(c.pattern);
    ASSERT_TRUE(regex.has_value()) << c.name;
    // The first star unwraps the expected value and the second the pointer it holds.
    auto kept = filter_keyvals_regex({event_at(at("10:00"), secs(1), c.data, 1)}, "title", **regex);
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.name;
  }
}

TEST(FilterKeyvalsTest, RegexRunTimeErrorDropsWithWarning) {
  auto regex = Regex::compile("^(a+)+$");
  ASSERT_TRUE(regex.has_value());
  // Forty a's followed by b nearly match, so the nested quantifiers try a huge number of splits
  // and the search ends in an error, while the short "aaa" matches at once.
  std::string bad(40, 'a');
  bad += 'b';
  std::vector<models::Event> events{
      event_at(at("10:00"), secs(1), Json{{"t", bad}}, 1),
      event_at(at("10:01"), secs(1), Json{{"t", "aaa"}}, 2),
      event_at(at("10:02"), secs(1), Json{{"t", bad}}, 3),
  };
  {
    // The block ends this capture before the second one below begins.
    LogCapture log;
    EXPECT_THAT(ids(filter_keyvals_regex(events, "t", **regex)), ElementsAre(2));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);  // one per failing event
    for (const auto& line : lines) {
      EXPECT_THAT(line, ::testing::StartsWith(
                            "warning [zv_transform::filter_keyvals] Failed to run regex: "));
    }
  }
  // With warnings turned off the failing events must still be dropped, so the result does not
  // depend on the log level.
  platform::set_log_level(spdlog::level::err);
  LogCapture quiet;
  EXPECT_THAT(ids(filter_keyvals_regex(events, "t", **regex)), ElementsAre(2));
  EXPECT_EQ(quiet.text(), "");
  // Sets the level to info again, so the tests that run afterwards do not inherit the quiet
  // setting.
  platform::set_log_level(spdlog::level::info);
}

}  // namespace
}  // namespace zv::transform
