/*
 * Checks rule construction, matching, category scoring and tagging. The construction tests compare
 * regex pointers to tell a shared compilation from a new one, and look into the process-wide cache
 * under its lock. That cache outlives a single test, so these tests use pattern texts of their own
 * or compare sizes before and after. The scoring and tag tests run small rule tables against one
 * event and read the result back from its data.
 */
#include "transform/classify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>

#include "transform/regex_cache.h"
#include "transform/testing/event_fixture.h"

namespace zv::transform {
namespace {

using models::Json;
using ::testing::ElementsAre;
using namespace testing;

// Builds a rule for the tables. A pattern that fails to compile is reported as a test failure and
// replaced by the none rule, so the test goes on without reading a missing value.
ClassifyRule rule(const std::string& pattern, bool ignore_case = false,
                  std::optional<std::vector<std::string>> keys = std::nullopt) {
  auto r = classify_rule_new(pattern, ignore_case, std::move(keys));
  EXPECT_TRUE(r.has_value()) << pattern;
  return r.value_or(ClassifyRule::none());
}

models::Event with(Json data) { return event_at(at("10:00"), secs(1), std::move(data)); }

TEST(ClassifyRuleTest, Matches) {
  using Keys = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    ClassifyRule r;
    Json data;
    bool match;
  };
  // Some rows rule out a near miss. The empty pattern would match any string, so empty data shows
  // that there must be a value to search. With the keys "nope" and "app", the first is absent and
  // the second still gets its turn. In the run-time error row, forty a's before a b make the
  // nested quantifiers backtrack until the engine gives up.
  const Case cases[] = {
      {"none rule", ClassifyRule::none(), Json{{"a", "x"}}, false},
      {"number is not a string", rule("123"), Json{{"a", 123}}, false},
      {"inside a string", rule("123"), Json{{"a", "x123y"}}, true},
      {"nested strings are not looked at", rule("x"), models::parse_json(R"({"a":["x"],"b":{"c":"x"}})").value(),
       false},
      {"selected key without match", rule("Work", false, Keys{{"title"}}),
       Json{{"app", "Work"}, {"title", "Home"}}, false},
      {"every key without a selection", rule("Work"), Json{{"app", "Work"}, {"title", "Home"}},
       true},
      {"missing selected key is skipped", rule("Work", false, Keys{{"nope", "app"}}),
       Json{{"app", "Work"}}, true},
      {"ignore case", rule("work", true), Json{{"a", "WORK"}}, true},
      {"case matters", rule("work"), Json{{"a", "WORK"}}, false},
      {"empty data", rule(""), Json::object(), false},
      {"run-time error is no match", rule("^(a+)+$"), Json{{"a", std::string(40, 'a') + "b"}},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_rule_matches(c.r, with(c.data)), c.match) << c.name;
  }
}

TEST(ClassifyRuleTest, ConstructionErrors) {
  auto empty_keys = classify_rule_new("x", false, std::vector<std::string>{});
  ASSERT_FALSE(empty_keys.has_value());
  EXPECT_EQ(empty_keys.error().kind, RegexError::Kind::kParse);
  EXPECT_EQ(empty_keys.error().position, 0u);
  EXPECT_EQ(empty_keys.error().description, "select_keys must not be empty");

  // Other tests in the process may have filled the cache already, so the size is compared with
  // this starting value and not with zero.
  std::size_t before = 0;
  {
    // The guard sits in its own block because classify_rule_new locks the same non-recursive
    // mutex; holding it across the calls below would deadlock.
    std::lock_guard lock(REGEX_CACHE().lock);
    before = REGEX_CACHE().cache.size();
  }
  // The second round shows that the failure is reported again after a first failed attempt.
  for (int i = 0; i < 2; ++i) {
    auto bad = classify_rule_new("(unclosed", false, std::nullopt);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, RegexError::Kind::kParse);
  }
  std::lock_guard lock(REGEX_CACHE().lock);
  EXPECT_EQ(REGEX_CACHE().cache.size(), before);
  EXPECT_EQ(REGEX_CACHE().cache.lookup("(unclosed"), nullptr);
}

TEST(ClassifyRuleTest, SharesCompiledPatterns) {
  ClassifyRule first = rule("shared-text");
  ClassifyRule second = rule("shared-text");
  // Equal pointers mean one shared Regex object, which is stronger than two objects with equal
  // patterns.
  EXPECT_EQ(first.regex(), second.regex());
  ClassifyRule folded = rule("shared-text", true);
  ClassifyRule prefixed = rule("(?i)shared-text");
  EXPECT_EQ(folded.regex(), prefixed.regex());
  EXPECT_NE(folded.regex(), first.regex());
  EXPECT_EQ(folded.regex()->pattern(), "(?i)shared-text");
}

TEST(ClassifyRuleTest, PushedOutPatternKeepsWorking) {
  ClassifyRule held = rule("held-pattern");
  // This extra reference keeps the first object alive, so a new compilation cannot land on the
  // same address and make the last comparison fail by chance.
  std::shared_ptr<const Regex> original = held.regex();
  // As many new patterns as the cache can hold follow the held one, which is enough to push it
  // out.
  for (std::size_t i = 0; i < kRegexCacheCapacity; ++i) rule("filler-" + std::to_string(i));
  {
    // The lock must be released before rule is called again below, since that takes it too.
    std::lock_guard lock(REGEX_CACHE().lock);
    EXPECT_EQ(REGEX_CACHE().cache.lookup("held-pattern"), nullptr);
  }
  // The rule owns a share of its Regex, so eviction takes away the cache's reference but not the
  // pattern the rule uses.
  EXPECT_TRUE(classify_rule_matches(held, with(Json{{"a", "held-pattern"}})));
  ClassifyRule again = rule("held-pattern");
  EXPECT_NE(again.regex(), original);  // compiled anew
}

TEST(ClassifyRuleTest, ConcurrentConstructionCompilesOnce) {
  // Sized before the threads start, so the vector does not reallocate and each thread writes to a
  // slot of its own without a lock.
  std::vector<std::shared_ptr<const Regex>> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop goes on changing t while the threads run.
    threads.emplace_back([&, t] { seen[t] = rule("concurrent-(?=x)").regex(); });
  }
  // Joining comes before the comparison, so all slots are written by the time they are read.
  for (auto& thread : threads) thread.join();
  for (const auto& regex : seen) EXPECT_EQ(regex, seen[0]);
}

// Reads the array under a key back as plain strings, in stored order, so that order and repeats
// are part of the comparison.
std::vector<std::string> strings_under(const models::Event& e, const char* key) {
  std::vector<std::string> names;
  for (const models::Json& name : e.data.at(key)) names.push_back(name.get<std::string>());
  return names;
}

std::vector<std::string> category_of(const models::Event& e) { return strings_under(e, "$category"); }

TEST(CategorizeTest, Scoring) {
  using Path = std::vector<std::string>;
  const Path work{"Work"};
  const Path programming{"Work", "Programming"};
  struct Case {
    const char* name;
    std::vector<CategoryRule> rules;
    Path expected;
  };
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  // The default scores are 10 for work and 20 for programming, so a weight of 15 on work still
  // loses and 25 wins. The two orders of the deeper path show that depth decides there, not
  // position. The kMin row has a score equal to the starting value of the search and must still
  // beat the default.
  const Case cases[] = {
      {"no rules", {}, {"Uncategorized"}},
      {"deeper path wins",
       {{work, rule("code"), {}}, {programming, rule("code"), {}}},
       programming},
      {"deeper path wins in either order",
       {{programming, rule("code"), {}}, {work, rule("code"), {}}},
       programming},
      {"weight 15 still loses to depth 2",
       {{work, rule("code"), 15}, {programming, rule("code"), {}}},
       programming},
      {"weight 25 beats depth 2",
       {{work, rule("code"), 25}, {programming, rule("code"), {}}},
       work},
      {"equal scores favour the later rule",
       {{Path{"A"}, rule("code"), {}}, {Path{"B"}, rule("code"), {}}},
       Path{"B"}},
      {"negative weight replaces the default", {{work, rule("code"), -5}}, work},
      {"smallest weight replaces the default", {{work, rule("code"), kMin}}, work},
      {"empty path is ignored", {{Path{}, rule("code"), 100}}, {"Uncategorized"}},
      {"none rule is ignored", {{work, ClassifyRule::none(), 100}}, {"Uncategorized"}},
      {"non-matching rule", {{work, rule("nothing-here"), {}}}, {"Uncategorized"}},
  };
  for (const Case& c : cases) {
    auto result = categorize({with(Json{{"title", "code review"}})}, c.rules);
    ASSERT_EQ(result.size(), 1u) << c.name;
    EXPECT_EQ(category_of(result[0]), c.expected) << c.name;
  }
}

// Events 1 and 3 have equal data and so share one rule walk, with a different event between them.
// Both must get the new category, and the ids show that the order is kept.
TEST(CategorizeTest, ReplacesAndKeepsOrder) {
  std::vector<models::Event> events{
      event_at(at("10:00"), secs(1), Json{{"app", "editor"}, {"$category", "old"}}, 1),
      event_at(at("10:01"), secs(1), Json{{"app", "browser"}}, 2),
      event_at(at("10:02"), secs(1), Json{{"app", "editor"}, {"$category", "old"}}, 3),
  };
  auto result = categorize(events, {{{"Work"}, rule("editor"), {}}});
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0].id, 1);
  EXPECT_EQ(result[2].id, 3);
  EXPECT_EQ(category_of(result[0]), std::vector<std::string>{"Work"});
  EXPECT_EQ(category_of(result[1]), std::vector<std::string>{"Uncategorized"});
  EXPECT_EQ(category_of(result[2]), std::vector<std::string>{"Work"});
  EXPECT_EQ(result[0].data.at("app"), "editor");
}

TEST(TagTest, SortedUnique) {
  struct Case {
    const char* name;
    std::vector<TagRule> rules;
    std::vector<std::string> expected;
  };
  // Uppercase B sorts before a in byte order, and the repeated a comes out once.
  const Case cases[] = {
      {"no rules", {}, {}},
      {"byte order and repeats",
       {{"b", rule("x")}, {"a", rule("x")}, {"B", rule("x")}, {"a", rule("x")}},
       {"B", "a", "b"}},
      {"only matching rules", {{"yes", rule("x")}, {"no", rule("nothing")}}, {"yes"}},
      {"none rule", {{"never", ClassifyRule::none()}}, {}},
  };
  for (const Case& c : cases) {
    // The event starts with a stale tag, so even the rows that expect no tags show that the old
    // list is replaced.
    auto result = tag({with(Json{{"t", "x"}, {"$tags", Json::array({"stale"})}})}, c.rules);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(strings_under(result[0], "$tags"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zv::transform
