/*
 * Tables of texts and expected readings for the parameter readers, weighted towards the edges: the
 * limits of 64-bit integers, floats beyond the range of double, repeated query fields, multi-byte
 * whitespace and instants near the ends of the store's range. An empty optional in a table means
 * that the text must be refused. The tests need no server and share nothing with each other.
 */
#include "server/endpoints/route_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv::server::endpoints {
namespace {

TEST(Params, Integers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
  };
  // Both readers get the same text, so the rows show where they part: negative numbers, and 2^63,
  // which only the unsigned one can hold. 2^64 is too large for both.
  const Case cases[] = {
      {"5", 5, 5},
      {"+5", 5, 5},
      {"-5", -5, std::nullopt},
      {"0", 0, 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 9223372036854775807u},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {"9223372036854775808", std::nullopt, 9223372036854775808u},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_i64(c.text), c.i64) << c.text;
    EXPECT_EQ(parse_u64(c.text), c.u64) << c.text;
  }
}

TEST(Params, Floats) {
  struct Case {
    const char* text;
    std::optional<double> want;  // NaN checked apart
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Worth 1e-401 and 1e400, written without an exponent. Both strings must outlive the table,
  // which keeps only their c_str() pointers.
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const std::string huge = "1" + std::string(400, '0');
  const Case cases[] = {
      {"5", 5.0},
      {"1e1", 10.0},
      {"-2.5", -2.5},
      {"+.5", 0.5},
      {"5.", 5.0},
      {"1E-2", 0.01},
      {"inf", inf},
      {"-Infinity", -inf},
      {"1e400", inf},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1e", std::nullopt},
      {".", std::nullopt},
      {"0x10", std::nullopt},
      {"1 ", std::nullopt},
      {"1e-400", 0.0},
      {"1e+400", inf},
      {"-1e400", -inf},
      {"INF", inf},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"1e+", std::nullopt},
      {"e5", std::nullopt},
      // Out of range without an exponent, or only just: rounded as a float reader does.
      {tiny.c_str(), 0.0},
      {huge.c_str(), inf},
      {"1e-310", 1e-310},
      {"-4.9e-324", -4.9e-324},
  };
  // Compared exactly, not within a tolerance: the reader and the C++ literal must round to the
  // same double, even for subnormals such as 1e-310.
  for (const auto& c : cases) EXPECT_EQ(parse_f64(c.text), c.want) << c.text;
  // NaN is not equal even to itself, so a row in the table could never pass.
  auto nan = parse_f64("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(Params, QueryFields) {
  // The two entries for a are not adjacent, so a reader that stopped at the first match would miss
  // the repeat.
  std::vector<std::pair<std::string, std::string>> q = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  EXPECT_EQ(query_field(q, "a").state, QueryField::State::kRepeated);
  EXPECT_EQ(query_field(q, "a").value, "1");
  EXPECT_EQ(query_field(q, "b").state, QueryField::State::kOnce);
  EXPECT_EQ(query_field(q, "c").state, QueryField::State::kAbsent);
}

TEST(Params, UnicodeWhitespace) {
  struct Case {
    const char* text;
    bool whitespace;
  };
  // The no-break space row splits its literal because b is a hex digit and would otherwise be read
  // as part of the escape. The other byte rows are U+3000, U+202F and U+1680 as whitespace, and an
  // accented letter that is not.
  const Case cases[] = {
      {"host", false},
      {"", false},
      {"a b", true},
      {"a\tb", true},
      {"a\xc2\xa0"
       "b",
       true},
      {"\xe3\x80\x80", true},
      {"\xe2\x80\xaf", true},
      {"\xe1\x9a\x80", true},
      {"caf\xc3\xa9", false},
      {"\xe2\x80\x8b", false},  // zero-width space has no White_Space property
  };
  for (const auto& c : cases) EXPECT_EQ(has_unicode_whitespace(c.text), c.whitespace) << c.text;
}

TEST(Params, StoreRange) {
  // Dereferences the parse result unchecked, so it is only for literals that are known to parse.
  auto at = [](const char* text) { return *models::datetime_parse_strict(text); };
  EXPECT_TRUE(fits_store(at("2024-01-01T00:00:00Z")));
  EXPECT_TRUE(fits_store(at("1970-01-01T00:00:00Z")));
  // Instants before 1970 are negative counts and still fit; signed 64-bit nanoseconds reach from
  // 1677 to 2262, which puts 1600 and 2300 outside.
  EXPECT_TRUE(fits_store(at("1900-01-01T00:00:00Z")));
  EXPECT_FALSE(fits_store(at("2300-01-01T00:00:00Z")));
  EXPECT_FALSE(fits_store(at("1600-01-01T00:00:00Z")));
  models::Event e;
  e.timestamp = at("2262-04-11T00:00:00Z");
  e.duration = models::duration_from_secs(0);
  EXPECT_TRUE(event_fits_store(e));
  // The start alone still fits; 86400 seconds more carry the end past the limit, which falls late
  // on that same day.
  e.duration = models::duration_from_secs(86400);
  EXPECT_FALSE(event_fits_store(e));
}

}  // namespace
}  // namespace zv::server::endpoints
