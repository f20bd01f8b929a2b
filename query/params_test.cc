/*
 * Checks that the argument readers turn DataType values into typed inputs and refuse wrong shapes
 * with exact messages, which is the text a query author sees. Small builders make the inputs:
 * `regex_rule` gives a complete regex rule dict, and `with` adds or breaks one field of it. Most
 * failures are compared as whole QueryError values made by `invalid`, not by text alone. Where a
 * table entry holds more than one fault, the expected message also fixes which check runs first.
 */
#include "query/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "models/datetime.h"

namespace zv::query {
namespace {

// The id is set so that the event list test can tell an event passed through unchanged from one
// that lost its id on the way.
models::Event an_event() {
  models::Event e;
  e.id = 3;
  e.timestamp = *models::datetime_from_unix_seconds(0);
  e.data = {{"app", "x"}};
  return e;
}

QueryError invalid(std::string message) {
  return QueryError::invalid_function_parameters(std::move(message));
}

// The smallest dict that builds a regex rule. Tests of the optional fields start from it, so a
// failure can come only from the field they add.
Dict regex_rule(std::string pattern) {
  Dict d;
  d.emplace("type", DataType("regex"));
  d.emplace("regex", DataType(std::move(pattern)));
  return d;
}

// Takes the dict by value, so the caller's copy stays as it was and can serve several cases.
// `insert_or_assign` also replaces a key that is already there, which a plain `emplace` would
// leave alone.
Dict with(Dict d, std::string key, DataType value) {
  d.insert_or_assign(std::move(key), std::move(value));
  return d;
}

TEST(ArgCount, NamesExpectedThenGiven) {
  EXPECT_TRUE(check_arg_count(2, 2).has_value());
  // The call passes the given count first, but the message names the expected count first. Unequal
  // pairs such as (0, 2) and (3, 1) would expose a swap.
  EXPECT_EQ(check_arg_count(0, 2).error(), invalid("Expected 2 parameters in function, got 0"));
  EXPECT_EQ(check_arg_count(3, 1).error(), invalid("Expected 1 parameters in function, got 3"));
}

TEST(Readers, StringsAndLists) {
  EXPECT_EQ(*get_string(DataType("a")), "a");
  // A lone value gets the "list contains" wording too, because the text is the same for a single
  // string and for a list element. A whole number prints without a fraction: 3.0 becomes
  // Number(3).
  EXPECT_EQ(get_string(DataType(3.0)).error(),
            invalid("Expected function parameter of type String, list contains Number(3)"));

  EXPECT_EQ(*get_string_list(DataType(List{DataType("a"), DataType("b")})),
            (std::vector<std::string>{"a", "b"}));
  // One bad element fails the whole read, although the "a" before it was fine.
  EXPECT_EQ(get_string_list(DataType(List{DataType("a"), DataType(1.0)})).error(),
            invalid("Expected function parameter of type String, list contains Number(1)"));
  // A bare string is not treated as a list of one.
  EXPECT_EQ(get_string_list(DataType("a")).error(),
            invalid("Expected function parameter of type List, got String(a)"));
}

TEST(Readers, EventLists) {
  EXPECT_TRUE(get_event_list(DataType(List{}))->empty());

  auto events = get_event_list(DataType(List{DataType(an_event())}));
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].id, 3);  // ids stay

  EXPECT_EQ(get_event_list(DataType(List{DataType(an_event()), DataType(5.0)})).error(),
            invalid("Expected function parameter of type List of Events, list contains Number(5)"));
  // A single event is refused like any other non-list. The expected text is built with
  // `to_string`, so this test does not fix how an event prints.
  auto single = get_event_list(DataType(an_event()));
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().detail,
            "Expected function parameter of type List, got " + to_string(DataType(an_event())));
}

TEST(Readers, JsonValues) {
  auto values = get_json_values(DataType(List{DataType("a"), DataType(List{DataType(1.0)})}));
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(values->size(), 2u);
  EXPECT_EQ(get_json_values(DataType(1.0)).error(),
            invalid("Expected function parameter of type List, got Number(1)"));
  // Even an empty dict is refused as a list element, with a message that names the element and not
  // the list around it.
  EXPECT_EQ(get_json_values(DataType(List{DataType(Dict{})})).error(),
            invalid("Query2 support for parsing values is limited, does not support parsing "
                    "Dict({})"));
}

TEST(RuleFromDict, RefusesBadRules) {
  // Holds a `regex` field, so the lack of a type is what gets reported, not a missing pattern.
  Dict no_type;
  no_type.emplace("regex", DataType("x"));
  Dict type_number;
  type_number.emplace("type", DataType(1.0));
  // Type names are matched with case: "Regex" is unknown, and the message repeats it as written.
  Dict capital;
  capital.emplace("type", DataType("Regex"));
  Dict no_regex;
  no_regex.emplace("type", DataType("regex"));
  struct Case {
    DataType rule;
    std::string message;
  } cases[] = {
      {DataType("x"), "Expected rule dict, got String(x)"},
      {DataType(no_type), "rule does not have a type"},
      {DataType(type_number), "rule type is not a string"},
      {DataType(capital), "Unknown rule type 'Regex'"},
      {DataType(no_regex), "regex rule is missing the 'regex' field"},
      {DataType(with(no_regex, "regex", DataType(1.0))),
       "the regex field of the regex rule is not a string"},
      // ignore_case is checked before select_keys.
      {DataType(with(with(regex_rule("a"), "ignore_case", DataType("yes")), "select_keys",
                     DataType(1.0))),
       "the ignore_case field of the regex rule is not a bool"},
      {DataType(with(regex_rule("a"), "select_keys", DataType("app"))),
       "the select_keys field of the regex rule is not a list"},
      {DataType(with(regex_rule("a"), "select_keys", DataType(List{DataType(1.0)}))),
       "the select_keys field of the regex rule must contain only strings"},
  };
  for (const Case& c : cases) {
    auto rule = rule_from_dict(c.rule);
    ASSERT_FALSE(rule.has_value()) << c.message;
    EXPECT_EQ(rule.error(), invalid(c.message));
  }
}

TEST(RuleFromDict, BuildsRules) {
  Dict none_rule;
  none_rule.emplace("type", DataType("none"));
  none_rule.emplace("regex", DataType(1.0));  // not looked at
  auto none = rule_from_dict(DataType(none_rule));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->is_none());

  auto rule = rule_from_dict(DataType(with(with(regex_rule("Code"), "ignore_case", DataType(true)),
                                           "select_keys", DataType(List{DataType("app")}))));
  ASSERT_TRUE(rule.has_value());
  ASSERT_FALSE(rule->is_none());
  // The optional must be filled before it is dereferenced below; an absent `select_keys` is a
  // different state from a list of keys.
  ASSERT_TRUE(rule->select_keys().has_value());
  EXPECT_EQ(*rule->select_keys(), std::vector<std::string>{"app"});
}

// These dicts have the right shape, so they pass the field checks and fail later, when the rule is
// built. That is why the kind differs from the shape errors above.
TEST(RuleFromDict, PatternFailuresAreRegexCompileErrors) {
  auto bad = rule_from_dict(DataType(regex_rule("(")));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, QueryError::Kind::RegexCompileError);
  // Only the fixed start of the message, with the pattern quoted in it, is compared; the reason
  // after it is left open.
  EXPECT_TRUE(bad.error().detail.starts_with("Failed to compile regex string '(': '"))
      << bad.error().detail;

  // An empty key list passes the "list of strings" check but still cannot build a rule, and that
  // failure is reported under the same kind as a bad pattern.
  auto empty_keys =
      rule_from_dict(DataType(with(regex_rule("a"), "select_keys", DataType(List{}))));
  ASSERT_FALSE(empty_keys.has_value());
  EXPECT_EQ(empty_keys.error().kind, QueryError::Kind::RegexCompileError);
}

TEST(RuleWeight, PriorityThenWeight) {
  const double inf = std::numeric_limits<double>::infinity();
  // An entry with a null `error` and no `weight` expects a successful read that found no weight.
  // The edge is at 2^63: the double 9223372036854775808.0 is one above the int64 maximum, yet it
  // reads as that maximum, while 1e19 is refused. NaN and infinity get the "finite integer"
  // message; 2.5 and the string "2" get the plain "integer" one.
  struct Case {
    DataType value;
    std::optional<int64_t> weight;
    const char* error;  // null when the weight reads
  } cases[] = {
      {DataType("x"), std::nullopt, nullptr},
      {DataType(Dict{}), std::nullopt, nullptr},
      {DataType(with(with(Dict{}, "priority", DataType(3.0)), "weight", DataType(5.0))), 3,
       nullptr},
      {DataType(with(Dict{}, "weight", DataType(2.0))), 2, nullptr},
      {DataType(with(Dict{}, "weight", DataType(-2.0))), -2, nullptr},
      {DataType(with(Dict{}, "weight", DataType(9223372036854775808.0))),
       std::numeric_limits<int64_t>::max(), nullptr},
      {DataType(with(Dict{}, "weight", DataType(2.5))), std::nullopt,
       "priority/weight must be an integer"},
      {DataType(with(Dict{}, "weight", DataType("2"))), std::nullopt,
       "priority/weight must be an integer"},
      {DataType(with(Dict{}, "weight", DataType(1e19))), std::nullopt,
       "priority/weight must be an integer"},
      {DataType(with(Dict{}, "weight", DataType(std::nan("")))), std::nullopt,
       "priority/weight must be a finite integer"},
      {DataType(with(Dict{}, "priority", DataType(-inf))), std::nullopt,
       "priority/weight must be a finite integer"},
      // priority wins even when it is invalid.
      {DataType(with(with(Dict{}, "priority", DataType("p")), "weight", DataType(1.0))),
       std::nullopt, "priority/weight must be an integer"},
  };
  for (const Case& c : cases) {
    auto weight = rule_weight(c.value);
    if (c.error == nullptr) {
      ASSERT_TRUE(weight.has_value()) << to_string(c.value);
      // `*weight` is itself an optional, so this compares "no weight" as well as the number.
      EXPECT_EQ(*weight, c.weight) << to_string(c.value);
    } else {
      ASSERT_FALSE(weight.has_value()) << to_string(c.value);
      EXPECT_EQ(weight.error(), invalid(c.error));
    }
  }
}

TEST(TagRules, TuplesAndMessages) {
  // The tuple has a third item, 1.0, which is ignored: two items are the minimum, not the exact
  // length.
  auto rules = get_tag_rules(
      DataType(List{DataType(List{DataType("work"), DataType(regex_rule("a")), DataType(1.0)})}));
  ASSERT_TRUE(rules.has_value());
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ((*rules)[0].tag, "work");

  // Two wordings: "got" for an item that is not a list at all, "list contains" for a tuple that is
  // too short.
  const std::string got = "Expected function parameter of type list of (tag, rule) tuples, got ";
  const std::string contains =
      "Expected function parameter of type list of (tag, rule) tuples, list contains ";
  // The tag is read before the length is found short. [1.0] therefore complains about the tag's
  // type, while ["work"] has a good tag and is reported as too short.
  struct Case {
    DataType value;
    std::string message;
  } cases[] = {
      {DataType("work"), "Expected function parameter of type List, got String(work)"},
      {DataType(List{DataType("work")}), got + "String(work)"},
      {DataType(List{DataType(List{DataType("work")})}), contains + "[String(work)]"},
      {DataType(List{DataType(List{})}), contains + "[]"},
      {DataType(List{DataType(List{DataType(1.0)})}),
       "Expected function parameter of type String, list contains Number(1)"},
      {DataType(List{DataType(List{DataType("work"), DataType(1.0)})}),
       "Expected rule dict, got Number(1)"},
  };
  // The loop variable is not const because the reader takes its argument by value and the case's
  // value is moved into it. The traces below use the message, which is left intact.
  for (Case& c : cases) {
    auto read = get_tag_rules(std::move(c.value));
    ASSERT_FALSE(read.has_value()) << c.message;
    EXPECT_EQ(read.error(), invalid(c.message));
  }
}

TEST(CategoryRules, TuplesWeightsAndMessages) {
  DataType path(List{DataType("Work"), DataType("Code")});
  auto rules = get_category_rules(DataType(
      List{DataType(List{path, DataType(with(regex_rule("a"), "priority", DataType(5.0)))})}));
  ASSERT_TRUE(rules.has_value());
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ((*rules)[0].category, (std::vector<std::string>{"Work", "Code"}));
  EXPECT_EQ((*rules)[0].weight, 5);

  const std::string contains =
      "Expected function parameter of type list of (category, rule) tuples, list contains ";
  // Carries two faults, a fractional priority and a type that is not a string, so the message
  // shows which one is met first.
  Dict weight_and_bad_type;
  weight_and_bad_type.emplace("priority", DataType(5.5));
  weight_and_bad_type.emplace("type", DataType(1.0));
  // As with tags, the path is read before a missing rule is noticed: [[2.0]] reports the number
  // inside the path. A path given as the plain string "Work" is refused, not wrapped into a list.
  struct Case {
    DataType value;
    std::string message;
  } cases[] = {
      {DataType(List{DataType(1.0)}),
       "Expected function parameter of type list of (category, rule) tuples, got Number(1)"},
      {DataType(List{DataType(List{path})}), contains + "[List([String(Work), String(Code)])]"},
      {DataType(List{DataType(List{DataType(List{DataType(2.0)})})}),
       "Expected function parameter of type String, list contains Number(2)"},
      {DataType(List{DataType(List{DataType("Work"), DataType(regex_rule("a"))})}),
       "Expected function parameter of type List, got String(Work)"},
      // The weight is read before the rule itself.
      {DataType(List{DataType(List{path, DataType(weight_and_bad_type)})}),
       "priority/weight must be an integer"},
  };
  for (Case& c : cases) {
    auto read = get_category_rules(std::move(c.value));
    ASSERT_FALSE(read.has_value()) << c.message;
    EXPECT_EQ(read.error(), invalid(c.message));
  }
}

}  // namespace
}  // namespace zv::query
