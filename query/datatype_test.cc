/*
 * Checks the outward behaviour of query values: the text shown in error messages, equality, the
 * two JSON conversions, nesting depth, and the binding of names in an Environment. Several tests
 * walk a table of values with the expected result beside each, so a new case is one more row.
 * Values are built directly in C++ and no query is parsed or run. Messages and number forms are
 * compared as exact text, so a change in wording or digits fails here.
 */
#include "query/datatype.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "models/datetime.h"
#include "models/json.h"
#include "models/testing/builders.h"

namespace zv::query {
namespace {

// The null body is enough because these tests show, compare and convert the function but do not
// call it.
Function fake_function(std::string name) { return Function{std::move(name), Owned{nullptr}}; }

// The conversion of `secs` is dereferenced unchecked, so it must be an instant that
// models::DateTime can hold. The duration is fixed at one second, which leaves the timestamp, id
// and data as the only differences between two events.
models::Event event_at(int64_t secs, std::optional<int64_t> id, models::Json data) {
  return models::testing::event_at(*models::datetime_from_unix_seconds(secs),
                                   models::duration_from_secs(1), std::move(data), id);
}

// Covers both ends of the double range. The largest double has 17 shortest digits and 309 places
// before the point, hence 292 padding zeros; the smallest has its 5 in decimal place 324, after
// 323 zeros. Negative zero keeps its sign.
TEST(NumberText, PlainDecimalWithShortestDigits) {
  struct Case {
    double number;
    std::string text;
  } cases[] = {
      {3.0, "3"},
      {0.5, "0.5"},
      {2.5, "2.5"},
      {0.0001, "0.0001"},
      {1e20, "100000000000000000000"},
      {1e-7, "0.0000001"},
      {0.1, "0.1"},
      {-12.25, "-12.25"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e16, "10000000000000000"},
      {0.30000000000000004, "0.30000000000000004"},
      {2.5e-5, "0.000025"},
      // Large numbers keep their shortest digits, padded with zeros, not their exact value.
      {1e23, "100000000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(c.number), c.text) << c.text;
}

TEST(DataTypeText, EveryKind) {
  // A single entry, because dict iteration order is unspecified and two entries would have no
  // fixed text. The quote in the key shows that keys are escaped, while a String value is shown
  // raw.
  Dict one_entry;
  one_entry.emplace("k\"ey", DataType(1.0));
  struct Case {
    DataType value;
    std::string text;
  } cases[] = {
      {DataType(), "None()"},
      {DataType(true), "Bool(true)"},
      {DataType(false), "Bool(false)"},
      {DataType(3.0), "Number(3)"},
      {DataType("a \"b\""), "String(a \"b\")"},
      {DataType(List{DataType(1.0), DataType("a")}), "List([Number(1), String(a)])"},
      {DataType(List{}), "List([])"},
      {DataType(Dict{}), "Dict({})"},
      {DataType(one_entry), "Dict({\"k\\\"ey\": Number(1)})"},
      {DataType(fake_function("print")), "Function(print)"},
      {DataType(List{DataType(List{DataType()})}), "List([List([None()])])"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_string(c.value), c.text);
}

// Compares only the fixed parts of the text around the timestamp and duration, so their exact
// notation is not pinned here. The id appears as Some(7) or None.
TEST(DataTypeText, EventInStructureForm) {
  std::string text = to_string(DataType(event_at(0, 7, {{"a", 1}})));
  EXPECT_TRUE(text.starts_with("Event(Event { id: Some(7), timestamp: ")) << text;
  EXPECT_NE(text.find(", duration: "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(", data: {\"a\":1} })")) << text;
  EXPECT_TRUE(
      to_string(DataType(event_at(0, std::nullopt, {}))).starts_with("Event(Event { id: None,"));
}

TEST(ValueEquals, ByKindAndValue) {
  // The same two entries are inserted in opposite orders, so equality must look entries up by key
  // and not walk both dicts in step.
  Dict ab;
  ab.emplace("a", DataType(1.0));
  ab.emplace("b", DataType("x"));
  Dict ba;
  ba.emplace("b", DataType("x"));
  ba.emplace("a", DataType(1.0));
  Dict a_only;
  a_only.emplace("a", DataType(1.0));
  // Both sides of the row hold this same NaN and must still be unequal, because numbers follow
  // floating-point comparison. The zeros show the opposite case: 0.0 and -0.0 differ in their text
  // but are equal.
  DataType nan(std::nan(""));
  struct Case {
    DataType a, b;
    bool equal;
  } cases[] = {
      {DataType(), DataType(), true},
      {DataType(true), DataType(true), true},
      {DataType(true), DataType(false), false},
      {DataType(0.0), DataType(-0.0), true},
      {nan, nan, false},
      {DataType("a"), DataType("a"), true},
      {DataType("a"), DataType("A"), false},
      {DataType(1.0), DataType("1"), false},
      {DataType(List{DataType(1.0), DataType("a")}), DataType(List{DataType(1.0), DataType("a")}),
       true},
      {DataType(List{DataType(1.0)}), DataType(List{DataType(1.0), DataType(1.0)}), false},
      {DataType(ab), DataType(ba), true},
      {DataType(ab), DataType(a_only), false},
      {DataType(fake_function("f")), DataType(fake_function("f")), false},
      {DataType(List{DataType(fake_function("f"))}), DataType(List{DataType(fake_function("f"))}),
       false},
      // Events: the id is ignored, data numbers compare by class.
      {DataType(event_at(5, 1, {{"a", 1}})), DataType(event_at(5, 2, {{"a", 1}})), true},
      {DataType(event_at(5, 1, {{"a", 1}})), DataType(event_at(5, 1, {{"a", 1.0}})), false},
      {DataType(event_at(5, 1, {})), DataType(event_at(6, 1, {})), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_equals(c.a, c.b), c.equal) << to_string(c.a) << " vs " << to_string(c.b);
  }
}

TEST(DataTypeToJson, WritesResults) {
  // Inserted as b then a, so the expected text shows that keys are sorted on output. Within a
  // list, None and an empty list both become [], so the JSON form cannot tell them apart.
  Dict d;
  d.emplace("b", DataType(1.0));
  d.emplace("a", DataType(2.0));
  struct Case {
    DataType value;
    std::string json;
  } cases[] = {
      {DataType(), "[]"},
      {DataType(true), "true"},
      {DataType(1.0), "1.0"},
      {DataType(std::nan("")), "null"},
      {DataType(std::numeric_limits<double>::infinity()), "null"},
      {DataType("x"), "\"x\""},
      {DataType(d), "{\"a\":2.0,\"b\":1.0}"},
      {DataType(List{DataType(), DataType(List{})}), "[[],[]]"},
  };
  for (const Case& c : cases) {
    auto json = datatype_to_json(c.value);
    ASSERT_TRUE(json.has_value()) << to_string(c.value);
    EXPECT_EQ(models::json_to_string(*json), c.json);
  }
}

// A missing id is written as null, not left out, and the duration is a float number of seconds.
TEST(DataTypeToJson, EventKeysSorted) {
  auto json = datatype_to_json(DataType(event_at(0, std::nullopt, {{"app", "x"}})));
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(models::json_to_string(*json),
            "{\"data\":{\"app\":\"x\"},\"duration\":1.0,\"id\":null,"
            "\"timestamp\":\"1970-01-01T00:00:00Z\"}");
}

// The failure has to come through from the top level, from a list element and from a dict entry.
// There is no partial result with the function skipped.
TEST(DataTypeToJson, FunctionAnywhereFails) {
  Dict d;
  d.emplace("f", DataType(fake_function("print")));
  for (const DataType& value :
       {DataType(fake_function("print")),
        DataType(List{DataType(1.0), DataType(fake_function("q"))}), DataType(d)}) {
    auto json = datatype_to_json(value);
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error(),
              "Query function was unevaluated and was attempted to be serialized, panic!");
  }
}

// None becomes null here, whereas datatype_to_json turns it into an empty array. The number must
// stay a float, because event data is compared by number class and 1 does not equal 1.0 there.
TEST(DataTypeToJsonParam, ConvertsPlainValues) {
  auto json = datatype_to_json_param(
      DataType(List{DataType("a"), DataType(1.0), DataType(true), DataType(List{}), DataType()}));
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(models::json_to_string(*json), "[\"a\",1.0,true,[],null]");
  EXPECT_EQ(models::json_number_class((*json)[1]), models::JsonNumberClass::kFloat);
}

// The message shows the innermost value that was refused, not the argument around it: a list
// holding "a" and an empty dict is reported as Dict({}).
TEST(DataTypeToJsonParam, RefusesOtherKinds) {
  const std::string prefix =
      "Query2 support for parsing values is limited, does not support parsing ";
  struct Case {
    DataType value;
    std::string shown;
  } cases[] = {
      {DataType(List{DataType("a"), DataType(Dict{})}), "Dict({})"},
      {DataType(fake_function("tag")), "Function(tag)"},
      {DataType(std::nan("")), "Number(NaN)"},
      {DataType(List{DataType(-std::numeric_limits<double>::infinity())}), "Number(-inf)"},
  };
  for (Case& c : cases) {
    // The conversion takes its argument by value, so the case gives its value up; that is why the
    // loop variable is not const.
    auto json = datatype_to_json_param(std::move(c.value));
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error(), QueryError::invalid_function_parameters(prefix + c.shown));
  }
  // Checked apart from the table because the text of an event contains a timestamp, so only its
  // start is compared.
  auto event = datatype_to_json_param(DataType(event_at(0, std::nullopt, {})));
  ASSERT_FALSE(event.has_value());
  EXPECT_TRUE(event.error().detail.starts_with(prefix + "Event(Event {"));
}

TEST(ValueDepth, CountsNestedContainers) {
  EXPECT_EQ(value_depth(DataType(1.0)), 0u);
  EXPECT_EQ(value_depth(DataType(List{})), 1u);
  DataType deep(List{});
  // Each round wraps the previous value in one more list. Starting from an empty list of depth 1,
  // 20 rounds give 21; the number beside it adds nothing, since the deepest branch counts.
  for (int i = 0; i < 20; ++i) deep = DataType(List{DataType(1.0), std::move(deep)});
  EXPECT_EQ(value_depth(deep), 21u);
  // Counting stops once the limit is passed.
  EXPECT_GT(value_depth(deep, 5), 5u);
  // An empty container still counts as a level: the dict, the list in it and the empty list inside
  // that make 3.
  Dict d;
  d.emplace("x", DataType(List{DataType(List{})}));
  EXPECT_EQ(value_depth(DataType(d)), 3u);
}

// The second set replaces the first value although the kind changes from number to text. take
// unbinds the name, so a later find gives null and a second take gives nothing.
TEST(EnvironmentTest, SetFindTake) {
  Environment env;
  EXPECT_EQ(env.find("x"), nullptr);
  env.set("x", DataType(1.0));
  env.set("x", DataType("two"));
  ASSERT_NE(env.find("x"), nullptr);
  EXPECT_TRUE(value_equals(*env.find("x"), DataType("two")));
  auto taken = env.take("x");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(env.find("x"), nullptr);
  EXPECT_FALSE(env.take("x").has_value());
}

}  // namespace
}  // namespace zv::query
