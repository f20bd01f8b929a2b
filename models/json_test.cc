/*
 * Checks reading, comparing and writing of JSON values, mostly through tables of inputs and
 * expected results. Most tests turn text into a value with parse_json and pass that value to
 * json_number_class, json_equals or json_to_string, so a reading fault can also surface in tests
 * of the other functions. The float table goes both ways: a double is written, and its text must
 * read back as the same double. The tests share no state and can run in any order.
 */
#include "models/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv::models {
namespace {

// A failed parse is a non-fatal failure that yields null, so the calling test still goes through
// the rest of its table.
Json parsed(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().text());
  return v ? *v : Json();
}

TEST(JsonTest, NumbersKeepTheirClass) {
  struct Case {
    const char* text;
    JsonNumberClass cls;
  };
  // Spelling decides as well as value: 1.0 and 1e2 are whole but count as floats.
  // 18446744073709551615 is the largest uint64_t; one more no longer fits and falls to float.
  const Case cases[] = {
      {"0", JsonNumberClass::kNonNegativeInteger},
      {"18446744073709551615", JsonNumberClass::kNonNegativeInteger},
      {"-1", JsonNumberClass::kNegativeInteger},
      {"-9223372036854775808", JsonNumberClass::kNegativeInteger},
      {"1.0", JsonNumberClass::kFloat},
      {"1e2", JsonNumberClass::kFloat},
      {"18446744073709551616", JsonNumberClass::kFloat},
      {"\"1\"", JsonNumberClass::kNotNumber},
  };
  for (const Case& c : cases) EXPECT_EQ(json_number_class(parsed(c.text)), c.cls) << c.text;
  // Values built in code class by sign, like read ones.
  EXPECT_EQ(json_number_class(Json(int64_t{5})), JsonNumberClass::kNonNegativeInteger);
}

TEST(JsonTest, EqualityByClass) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"-1", "-1.0", false},
      {"1.0", "1.0", true},
      {"1.5", "15e-1", true},
      {"-1", "-1", true},
      {"null", "null", true},
      {"null", "false", false},
      {"true", "true", true},
      {"\"a\"", "\"a\"", true},
      {"\"a\"", "\"b\"", false},
      {"[1,2]", "[1,2]", true},
      {"[1,2]", "[2,1]", false},
      {"[1]", "[1,1]", false},
      {R"({"a":1,"b":[1.0]})", R"({"b":[1.0],"a":1})", true},
      {R"({"a":1})", R"({"a":1.0})", false},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {R"({"a":1})", R"({"b":1})", false},
      {"{}", "[]", false},
  };
  // Both argument orders are tried because a comparison that walked just the left object's members
  // would accept {"a":1} against {"a":1,"b":null} one way round.
  for (const Case& c : cases) {
    EXPECT_EQ(json_equals(parsed(c.a), parsed(c.b)), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(json_equals(parsed(c.b), parsed(c.a)), c.equal) << c.b << " vs " << c.a;
  }
  // The int64_t constructor stores a signed integer even for a positive number, and it must equal
  // a 3 that was read, whichever integer representation the reader picked.
  EXPECT_TRUE(json_equals(Json(int64_t{3}), parsed("3")));
  EXPECT_FALSE(json_equals(Json(3), Json(3.0)));
}

TEST(JsonTest, RepeatedKeyKeepsLastValue) {
  EXPECT_EQ(json_to_string(parsed(R"({"a":1,"a":2})")), R"({"a":2})");
}

TEST(JsonTest, ParseErrorsCarryLineAndColumn) {
  struct Case {
    const char* text;
    size_t line, column;
  };
  const Case cases[] = {
      // Columns count the bytes read on the line; a text that ends early is told after its
      // last byte.
      {"", 1, 0},        {"[1,", 1, 3},      {"{\"a\":\n", 2, 0},
      {"[1,\n  ", 2, 2}, {"[1,]", 1, 4},     {"{\"a\":\n tru}", 2, 5},
      {"1 2", 1, 3},     {"\"\x01\"", 1, 2}, {"[1e400]", 1, 6},
  };
  for (const Case& c : cases) {
    auto v = parse_json(c.text);
    // error() may be called only on a result without a value, so an unexpected success has to end
    // the test here.
    ASSERT_FALSE(v) << c.text;
    EXPECT_TRUE(v.error().has_position);
    EXPECT_EQ(v.error().line, c.line) << c.text << ": " << v.error().text();
    EXPECT_EQ(v.error().column, c.column) << c.text << ": " << v.error().text();
    // nlohmann's own messages quote the last token read; the text given to callers leaves that out
    // and ends with the position.
    EXPECT_EQ(v.error().text().find("last read"), std::string::npos) << v.error().text();
    EXPECT_TRUE(v.error().text().ends_with(" at line " + std::to_string(c.line) + " column " +
                                           std::to_string(c.column)));
  }
}

TEST(JsonTest, NestingDeeperThanTheLimitIsRefused) {
  for (const char* open : {"[", "{\"k\":"}) {
    std::string deepest_ok, too_deep;
    for (size_t i = 0; i < kJsonMaxDepth; ++i) deepest_ok += open;
    too_deep = deepest_ok + open;
    std::string close = open[0] == '[' ? "]" : "}";
    std::string tail;
    for (size_t i = 0; i < kJsonMaxDepth; ++i) tail += close;
    EXPECT_TRUE(parse_json(deepest_ok + "1" + tail)) << open;
    // One closer more than the tail balances the extra opener, so the text is valid JSON and depth
    // is the sole reason to refuse it.
    auto v = parse_json(too_deep + "1" + close + tail);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().description, "recursion limit exceeded");
  }
  // A very deep text fails cleanly instead of exhausting the stack.
  auto v = parse_json(std::string(1'000'000, '['));
  // The brackets are never closed, so getting the depth error rather than an end-of-input error
  // shows that the limit acts during reading.
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().description, "recursion limit exceeded");
}

TEST(JsonTest, FloatTexts) {
  struct Case {
    double value;
    const char* text;
  };
  // Fixed notation covers 0.0001 and 1e15, while 0.00001 and 1e16 switch to an exponent. Whole
  // numbers in fixed notation get ".0".
  const Case cases[] = {
      {5.0, "5.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1.001, "1.001"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {1.5e-7, "1.5e-7"},
      {123456789.0, "123456789.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345e20, "1.2345e20"},
      {1e300, "1e300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_float_text(c.value), c.text);
    // NaN and infinity have no JSON spelling and are written as null, on which get<double>() would
    // throw.
    if (std::isfinite(c.value)) {
      auto back = parse_json(c.text);
      ASSERT_TRUE(back);
      // -0.0 equals 0.0 in this comparison, so the sign of zero is checked by the text alone.
      EXPECT_EQ(back->get<double>(), c.value) << c.text;
      // A 5.0 written as "5" would come back as an integer and no longer equal the original.
      EXPECT_EQ(json_number_class(*back), JsonNumberClass::kFloat) << c.text;
    }
  }
}

TEST(JsonTest, CompactWriterSortsKeysAndEscapes) {
  Json v = parsed(R"({"b":[1,-2,3.0,true,null],"a":{"z":"x","\u00e9":"\u0001\n\"\\/"},"":1})");
  EXPECT_EQ(json_to_string(v),
            "{\"\":1,\"a\":{\"z\":\"x\",\"\xC3\xA9\":\"\\u0001\\n\\\"\\\\/\"},"
            "\"b\":[1,-2,3.0,true,null]}");
  // Keys order by bytes, so upper case comes before lower case and ASCII before other text.
  EXPECT_EQ(json_to_string(parsed(R"({"\u00e9":1,"b":2,"B":3})")),
            "{\"B\":3,\"b\":2,\"\xC3\xA9\":1}");
  // Text that is not UTF-8 (possible only for values built in code) is written valid.
  std::string out;
  // The literal is split because b is a hex digit and would otherwise be taken into the \xFF
  // escape. The bad byte becomes EF BF BD, the UTF-8 form of U+FFFD.
  write_json_string(out, std::string("a\xFF"
                                     "b"));
  EXPECT_EQ(out,
            "\"a\xEF\xBF\xBD"
            "b\"");
}

}  // namespace
}  // namespace zv::models
