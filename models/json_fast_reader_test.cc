// The fast reader against the full one: it must take exactly the texts the full reader takes
// (or leave them to it) and build the same values, and call canonical exactly the texts that
// write_json writes back unchanged.
#include "models/json_fast_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "models/json_sax.h"

namespace zv::models::internal {
namespace {

// The reference side of the comparison: the event-driven reader filling a DomReader, with nullopt
// for any refusal.
std::optional<Json> full_read(std::string_view text) {
  DomReader reader;
  if (!run_reader(text, reader)) return std::nullopt;
  return reader.take();
}

// Same value, same number classes, same written text.
void expect_agrees(const std::string& text) {
  SCOPED_TRACE(testing::Message() << "text: " << text);
  std::optional<Json> full = full_read(text);
  Json fast;
  bool took = fast_parse_json(text, fast);
  // A refusal by the fast reader is no failure even where the full one succeeds, since callers
  // then turn to the full reader; a text starting with a byte order mark is such a case. Taking a
  // text the full reader refuses is the error.
  if (took) {
    ASSERT_TRUE(full.has_value()) << "the fast reader took a text the full reader refuses";
    EXPECT_TRUE(json_equals(fast, *full));
    EXPECT_EQ(json_to_string(fast), json_to_string(*full));
    EXPECT_EQ(fast.type(), full->type());
  }
  // Canonical is defined by the round trip, and here both answers must match exactly: 1.50 reads
  // well but is written 1.5, so the expected answer is false.
  bool canonical = full.has_value() && json_to_string(*full) == text;
  EXPECT_EQ(fast_is_canonical_json(text), canonical);
}

TEST(JsonFastReaderTest, AgreesWithTheFullReader) {
  // Many neighbours lie on two sides of one rule: 18446744073709551615 is the largest integer kept
  // as one, and the next entry, one higher, turns into a float.
  const std::vector<std::string> texts = {
      "{}", "[]", "{ }", " {} ", "{\"a\":1}", "{\"a\": 1}", "{\"b\":1,\"a\":2}",
      "{\"a\":1,\"b\":2}", "{\"a\":1,\"a\":2}", "{\"a\":{\"b\":1},\"a\":{\"c\":2}}",
      "{\"\":0}", "{\"a\":[1,2,{\"c\":[]}]}", "[1,[2,[3]]]",
      // numbers
      "0", "-0", "1", "-1", "01", "1.", ".5", "1.5", "1.50", "1e2", "1E2", "1e+2", "1e-2",
      "-1.5e-7", "1e-7", "0.0", "-0.0", "5.0", "1e16", "1e15", "1000000000000000.0",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "9223372036854775807", "9223372036854775808", "1e400", "-1e400",
      "1e-400", "-1e-400", "4.9e-324", "2.2250738585072014e-308", "0.1", "0.30000000000000004",
      "123456789012345678901234567890", "1.7976931348623157e308", "+1", "--1", "1e", "1e+",
      "-", "0x10", "1_000", "NaN", "Infinity",
      // literals
      "true", "false", "null", "tru", "nul", "True", "nulll", "[true,false,null]",
      // strings
      "\"\"", "\"a\"", "\"\\\"\"", "\"\\\\\"", "\"\\/\"", "\"/\"", "\"\\b\\f\\n\\r\\t\"",
      "\"\\u0000\"", "\"\\u001f\"", "\"\\u001F\"", "\"\\u0020\"", "\"\\u00e9\"", "\"\xC3\xA9\"",
      "\"\\u0008\"", "\"\\u000a\"", "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ude00\"",
      "\"\\ud83dx\"", "\"\\ud83d\\u0041\"", "\"\\uZZZZ\"", "\"\\u12\"", "\"\\x\"", "\"\t\"",
      "\"\x7F\"", "\"\x01\"", "\"\xFF\"", "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"\xF0\x9F\x98\x80\"", "\"\xE2\x82\"", "\"abc", "\"\\", "\"\\u",
      // structure
      "", " ", "{", "}", "[", "]", "{,}", "[,]", "[1,]", "{\"a\":1,}", "{\"a\"}", "{\"a\":}",
      "{1:2}", "{\"a\" 1}", "[1 2]", "{} {}", "{}x", "\xEF\xBB\xBF{}", "{\"a\":1}\n",
      "\n\t\r {\"a\" :\n1 } ", "{\"a\":1}\f", "[1]\x00", std::string("{\"a\":\"\0\"}", 9),
  };
  for (const std::string& t : texts) expect_agrees(t);
}

TEST(JsonFastReaderTest, DepthLimitIsTheFullReadersOwn) {
  // One level below the limit, at it and one above. Arrays and objects are both tried because
  // separate methods read them.
  for (size_t depth : {kJsonMaxDepth - 1, kJsonMaxDepth, kJsonMaxDepth + 1}) {
    expect_agrees(std::string(depth, '[') + std::string(depth, ']'));
    std::string nested;
    for (size_t i = 0; i < depth; ++i) nested += "{\"a\":";
    // The innermost member needs a value; a scalar adds no level, so the depth stays that of the
    // braces.
    nested += "0";
    for (size_t i = 0; i < depth; ++i) nested += "}";
    expect_agrees(nested);
  }
}

TEST(JsonFastReaderTest, RandomTextsAgree) {
  // Texts made of JSON's own fragments, valid and broken, in random order.
  const std::vector<std::string> fragments = {
      "{", "}", "[", "]", ",", ":", "\"a\"", "\"b\"", "\"\\u00e9\"", "\"\\n\"", "\"\xC3\xA9\"",
      "1", "-0", "1.5", "1e2", "2.0", "18446744073709551616", "true", "null", " ", "\"",
      "\\", "\"x\":", "\"a\":", "\"b\":", "0", "-1"};
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(26);
  std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1);
  std::uniform_int_distribution<int> length(1, 14);
  int valid = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += fragments[pick(rng)];
    expect_agrees(text);
    if (full_read(text)) ++valid;
    // An ASSERT inside expect_agrees only leaves that helper, so the loop has to stop itself at
    // the first text that disagrees.
    if (HasFailure()) return;
  }
  // Guards the test's own worth: if nearly all texts were broken, agreement would show little
  // beyond shared refusals.
  EXPECT_GT(valid, 100);
}

TEST(JsonFastReaderTest, WrittenValuesAreCanonical) {
  Json value = {{"z", {1, -2, 2.5, 1e300, -0.0, nullptr, true}},
                {"a", {{"nested", "q\"\\\n\x01\x7F\xE2\x80\x94"}}},
                {"big", std::numeric_limits<uint64_t>::max()},
                {"min", std::numeric_limits<int64_t>::min()}};
  std::string text = json_to_string(value);
  EXPECT_TRUE(fast_is_canonical_json(text)) << text;
  Json back;
  ASSERT_TRUE(fast_parse_json(text, back));
  EXPECT_TRUE(json_equals(back, value));
}

}  // namespace
}  // namespace zv::models::internal
