/*
 * Pins down the readers, writers, ordering, Unix conversions and arithmetic of date-times,
 * including which failure is reported when a text has several faults. Expected values are mostly
 * built by two helpers, one from calendar fields and one for leap seconds, and compared as whole
 * DateTime values. The parsing and writing tests run over tables, and the last test checks sums
 * and differences against plain 64-bit nanosecond arithmetic.
 */
#include "models/datetime.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::models {
namespace {

using F = DateTimeParseFailure;

// Dereferences without a check, so the fields must form a real date and time within the year
// limits.
DateTime at(int64_t y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
            uint32_t ns = 0) {
  return *datetime_from_civil(y, mo, d, h, mi, s, ns);
}

// Sets the raw nanosecond count by hand instead of passing second 60, so the stored form of a leap
// second is checked against a value that did not go through the same conversion.
DateTime leap(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, uint32_t ns = 0) {
  DateTime t = at(y, mo, d, h, mi, 59, 0);
  t.nanos = 1'000'000'000 + ns;
  return t;
}

// Holding the expected result as std::expected lets one comparison cover both outcomes: the value
// on success and the kind on failure.
struct ParseCase {
  std::string text;
  std::expected<DateTime, F> want;
};

// Successes come first, then failures by kind. Several failing texts have more than one fault and
// so fix the order of the checks: "+24:00x" must report the offset's range, not the extra
// character.
TEST(DateTimeTest, StrictReader) {
  // Literals holding U+2212 are split after its last byte because a hexadecimal escape takes in
  // every hex digit that follows; unsplit, "\x92" would swallow the "02" of the offset.
  const ParseCase cases[] = {
      {"2000-01-01T00:00:00Z", at(2000, 1, 1)},
      {"2000-01-01t00:00:00z", at(2000, 1, 1)},
      {"2000-01-01 00:00:00z", at(2000, 1, 1)},
      {"2000-01-01T01:00:00+01:00", at(2000, 1, 1)},
      {"2000-01-01T00:00:00-01:30", at(2000, 1, 1, 1, 30)},
      {"2000-01-01T00:00:00\xE2\x88\x92"
       "02:00",
       at(2000, 1, 1, 2)},
      {"2024-05-01T12:00:00.123456789123+02:00", at(2024, 5, 1, 10, 0, 0, 123'456'789)},
      {"2024-05-01T12:00:00.5Z", at(2024, 5, 1, 12, 0, 0, 500'000'000)},
      {"2016-12-31T23:59:60Z", leap(2016, 12, 31, 23, 59)},
      {"2016-12-31T23:59:60.25Z", leap(2016, 12, 31, 23, 59, 250'000'000)},
      {"0000-01-01T00:00:00Z", at(0, 1, 1)},
      {"9999-12-31T23:59:59+00:00", at(9999, 12, 31, 23, 59, 59)},
      {"2000-01-01T00:00:00+23:59", at(1999, 12, 31, 0, 1)},
      // failures
      {"", std::unexpected(F::kTooShort)},
      {"2000-01-01T00:00:0", std::unexpected(F::kTooShort)},
      {"2000-01-01T00:00:00", std::unexpected(F::kTooShort)},
      {"2000-01-01T00:00:00+01", std::unexpected(F::kTooShort)},
      {"2000-01-01T00:00:00.Z", std::unexpected(F::kInvalid)},
      {"2000-1-01T00:00:00Zxx", std::unexpected(F::kInvalid)},
      {"2000-01-01X00:00:00Z", std::unexpected(F::kInvalid)},
      {"2000-01-01T00:00:00 Z", std::unexpected(F::kInvalid)},
      {"2000-01-01T00:00:00UTC", std::unexpected(F::kInvalid)},
      {"2000-01-01T00:00:00+0100", std::unexpected(F::kInvalid)},
      {" 2000-01-01T00:00:00Z", std::unexpected(F::kInvalid)},
      {"2000-13-01T00:00:00Z", std::unexpected(F::kOutOfRange)},
      {"2001-02-29T00:00:00Z", std::unexpected(F::kOutOfRange)},
      {"2000-01-01T24:00:00Z", std::unexpected(F::kOutOfRange)},
      {"2000-01-01T00:60:00Z", std::unexpected(F::kOutOfRange)},
      {"2000-01-01T00:00:61Z", std::unexpected(F::kOutOfRange)},
      {"2000-01-01T00:00:00+01:60", std::unexpected(F::kOutOfRange)},
      {"2000-01-01T00:00:00+24:00", std::unexpected(F::kOutOfRange)},
      {"2000-01-01T00:00:00Z ", std::unexpected(F::kTooLong)},
      {"2000-01-01T00:00:00+01:00x", std::unexpected(F::kTooLong)},
      // The offset's range is checked as it is read, before trailing input.
      {"2000-01-01T00:00:00+24:00x", std::unexpected(F::kOutOfRange)},
      {"2000-01-01T00:00:00+01:60x", std::unexpected(F::kOutOfRange)},
      {"2000-01-01\t00:00:00Z", std::unexpected(F::kInvalid)},
  };
  // A mismatch does not stop the loop, so one run shows all failing rows, each labelled with its
  // text.
  for (const ParseCase& c : cases) {
    EXPECT_EQ(datetime_parse_strict(c.text), c.want) << c.text;
  }
}

// Covers what this reader allows beyond the strict one: blanks around fields, one-digit fields,
// signed years, "UTC" in any case and loose offset separators. Where the two disagree on a
// failure, as with "+24:00x", the row here holds the other answer.
TEST(DateTimeTest, RelaxedReader) {
  // The blanks include two outside ASCII, U+00A0 and U+3000, so their UTF-8 lengths of two and
  // three bytes are exercised as well.
  const ParseCase cases[] = {
      {"2000-01-01T00:00:00Z", at(2000, 1, 1)},
      {"2000-01-01 00:00:00z", at(2000, 1, 1)},
      {"2000-01-01T00:00:00 Z", at(2000, 1, 1)},
      {"2000-01-01T00:00:00UTC", at(2000, 1, 1)},
      {"2000-01-01T00:00:00 uTc  ", at(2000, 1, 1)},
      {"2000-1-2T3:4:5Z", at(2000, 1, 2, 3, 4, 5)},
      {" 2000 - 01 - 01T 10 : 00 : 00Z", at(2000, 1, 1, 10)},
      {"2000-01-01T02:00:00+0200", at(2000, 1, 1)},
      {"2000-01-01T02:00:00+02 :: 00", at(2000, 1, 1)},
      {"2000-01-01T00:00:00\tZ\n", at(2000, 1, 1)},
      {"\xC2\xA0"
       "2000-01-01T00:00:00\xE3\x80\x80Z",
       at(2000, 1, 1)},
      {"2024-01-01T12:00:00+02:00", at(2024, 1, 1, 10)},
      {"2024-05-01T12:00:00.123456789123+02:00", at(2024, 5, 1, 10, 0, 0, 123'456'789)},
      {"2016-12-31T23:59:60Z", leap(2016, 12, 31, 23, 59)},
      {"+10000-01-01T00:00:00Z", at(10000, 1, 1)},
      {"-0001-01-01T00:00:00Z", at(-1, 1, 1)},
      {"12-01-01T00:00:00Z", at(12, 1, 1)},
      {"2000-01-01\t10:00:00Z", at(2000, 1, 1, 10)},
      {"2000-01-01\xE3\x80\x80 10:00:00Z", at(2000, 1, 1, 10)},
      {"2000-01-01T00:00:00\xE2\x88\x92"
       "02:00",
       at(2000, 1, 1, 2)},
      // failures
      {"", std::unexpected(F::kTooShort)},
      {"2000-01-01T00:00:00", std::unexpected(F::kTooShort)},
      {"2000-01-01", std::unexpected(F::kTooShort)},
      {"x2000-01-01T00:00:00Z", std::unexpected(F::kInvalid)},
      {"20000-01-01T00:00:00Z", std::unexpected(F::kInvalid)},
      {"2000-01-01X00:00:00Z", std::unexpected(F::kInvalid)},
      {"2000-01-01T00:00:00Q", std::unexpected(F::kInvalid)},
      {"2000-02-30T00:00:00Z", std::unexpected(F::kOutOfRange)},
      {"2000-01-01T00:00:00+01:61", std::unexpected(F::kOutOfRange)},
      {"+99999999999999999999-01-01T00:00:00Z", std::unexpected(F::kOutOfRange)},
      {"+1000000-01-01T00:00:00Z", std::unexpected(F::kOutOfRange)},
      {"2000-01-01T00:00:00Z x", std::unexpected(F::kTooLong)},
      // Here trailing input is told before the offset's range.
      {"2000-01-01T00:00:00+24:00x", std::unexpected(F::kTooLong)},
      {"2000-01-01T00:00:00+24:00", std::unexpected(F::kOutOfRange)},
      // U+2212 is no sign of a year.
      {"\xE2\x88\x92"
       "0001-01-01T00:00:00Z",
       std::unexpected(F::kInvalid)},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(datetime_parse_relaxed(c.text), c.want) << c.text;
  }
}

// The exact wording is fixed here, so rephrasing a failure text breaks this test.
TEST(DateTimeTest, FailureTexts) {
  EXPECT_EQ(F(F::kOutOfRange).text(), "input is out of range");
  EXPECT_EQ(F(F::kImpossible).text(), "no possible date and time matching input");
  EXPECT_EQ(F(F::kNotEnough).text(), "input is not enough for unique date and time");
  EXPECT_EQ(F(F::kInvalid).text(), "input contains invalid characters");
  EXPECT_EQ(F(F::kTooShort).text(), "premature end of input");
  EXPECT_EQ(F(F::kTooLong).text(), "trailing input");
}

// The rows cover each fraction width (none, 3, 6 and 9 digits), leap seconds, a time before 1970
// and years that need a sign.
TEST(DateTimeTest, Writers) {
  struct Case {
    DateTime t;
    std::string json;
  };
  const Case cases[] = {
      {at(2024, 1, 1, 10), "2024-01-01T10:00:00Z"},
      {at(2024, 1, 1, 10, 0, 1, 120'000'000), "2024-01-01T10:00:01.120Z"},
      {at(2024, 1, 1, 10, 0, 1, 1'000), "2024-01-01T10:00:01.000001Z"},
      {at(2024, 1, 1, 10, 0, 1, 1), "2024-01-01T10:00:01.000000001Z"},
      {at(2024, 1, 1, 10, 0, 1, 123'456'789), "2024-01-01T10:00:01.123456789Z"},
      {leap(2016, 12, 31, 23, 59), "2016-12-31T23:59:60Z"},
      {leap(2016, 12, 31, 23, 59, 500'000'000), "2016-12-31T23:59:60.500Z"},
      {at(0, 1, 1), "0000-01-01T00:00:00Z"},
      {at(10000, 1, 1), "+10000-01-01T00:00:00Z"},
      {at(-1, 1, 1), "-0001-01-01T00:00:00Z"},
      {at(1969, 12, 31, 23, 59, 59, 999'000'000), "1969-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(datetime_to_json_text(c.t), c.json);
    // The two forms differ only at the end, so the expected RFC 3339 text is the JSON text with
    // its final "Z" replaced.
    std::string rfc = c.json.substr(0, c.json.size() - 1) + "+00:00";
    EXPECT_EQ(datetime_to_rfc3339(c.t), rfc);
    // Reading the written text back must give the identical value, leap seconds included.
    EXPECT_EQ(datetime_parse_relaxed(c.json), c.t) << c.json;
    // Signed years are skipped because the strict reader requires exactly four digits at the
    // start.
    if (c.json[0] != '+' && c.json[0] != '-') {
      EXPECT_EQ(datetime_parse_strict(rfc), c.t) << rfc;
    }
  }
}

TEST(DateTimeTest, OrderIsByDaySecondsThenRawNanos) {
  // Both values have the same day and the same second, 86,399, so the raw counts decide:
  // 999,999,999 comes before 1,000,000,000.
  EXPECT_LT(at(2000, 1, 1, 23, 59, 59, 999'999'999), leap(2000, 1, 1, 23, 59));
  EXPECT_LT(leap(2000, 1, 1, 23, 59), at(2000, 1, 2));
  // The two share one Unix time yet are different values, because equality looks at the stored
  // fields.
  EXPECT_NE(leap(2000, 1, 1, 23, 59), at(2000, 1, 2));
  EXPECT_LT(at(1969, 12, 31), at(1970, 1, 1));
}

TEST(DateTimeTest, UnixForms) {
  EXPECT_EQ(datetime_from_unix_nanos(0), at(1970, 1, 1));
  // One nanosecond before the epoch must borrow from the day as well as the second, which
  // truncating division would get wrong.
  EXPECT_EQ(datetime_from_unix_nanos(-1), at(1969, 12, 31, 23, 59, 59, 999'999'999));
  EXPECT_EQ(datetime_unix_nanos(at(2024, 1, 1, 10)), 1'704'103'200'000'000'000);
  // The year 1000 is a valid date-time but lies outside signed 64-bit nanoseconds, which begin in
  // 1677.
  EXPECT_EQ(datetime_unix_nanos(at(1000, 1, 1)), std::nullopt);
  // Rounding goes down on both sides of zero: -1 nanosecond is millisecond -1, and 1,999,999
  // nanoseconds are millisecond 1.
  EXPECT_EQ(datetime_unix_floor(datetime_from_unix_nanos(-1), 1'000'000), -1);
  EXPECT_EQ(datetime_unix_floor(datetime_from_unix_nanos(1'999'999), 1'000'000), 1);
  EXPECT_EQ(datetime_from_unix_seconds(86'400, 5), at(1970, 1, 2, 0, 0, 0, 5));
  CivilTime c = datetime_to_civil(leap(2016, 12, 31, 23, 59, 7));
  EXPECT_EQ(c.year, 2016);
  EXPECT_EQ(c.second, 60u);
  EXPECT_EQ(c.nanos, 7u);
  EXPECT_EQ(datetime_from_civil(2001, 2, 29), std::nullopt);
  // One year past the limit, where the fields would otherwise form a real date.
  EXPECT_EQ(datetime_from_civil(kMaxYear + 1, 1, 1), std::nullopt);
}

TEST(DateTimeTest, Arithmetic) {
  DateTime t = at(2024, 1, 1, 23, 59, 59, 500'000'000);
  // The halves add up to exactly one billion nanoseconds, which carries into second 86,400 and
  // from there into the next day.
  EXPECT_EQ(datetime_add(t, Duration{0, 500'000'000}), at(2024, 1, 2));
  EXPECT_EQ(datetime_add(t, duration_from_seconds(-0.5)), at(2024, 1, 1, 23, 59, 59));
  // A day before March 1 is February 29, as 2024 is a leap year.
  EXPECT_EQ(datetime_sub(at(2024, 3, 1), duration_from_secs(86'400)), at(2024, 2, 29));
  EXPECT_EQ(datetime_diff(at(2024, 1, 1, 1), at(2024, 1, 1)), duration_from_secs(3600));
  EXPECT_EQ(datetime_diff(at(2024, 1, 1), at(2024, 1, 1, 0, 0, 0, 1)), duration_from_nanos(-1));
  // A leap second stays one while the sum stays inside it, and adding nothing changes nothing.
  DateTime l = leap(2016, 12, 31, 23, 59);
  EXPECT_EQ(datetime_add(l, Duration{}), l);
  EXPECT_EQ(datetime_add(l, Duration{0, 250'000'000}), leap(2016, 12, 31, 23, 59, 250'000'000));
  // A full second leaves the leap second. Since 23:59:60 counts as 00:00:00 of the next day, the
  // sum is 00:00:01.
  EXPECT_EQ(datetime_add(l, Duration{1, 0}), at(2017, 1, 1, 0, 0, 1));
  // Beyond the year range the checked form fails and the plain form clamps.
  DateTime last = at(kMaxYear, 12, 31, 23, 59, 59);
  EXPECT_EQ(datetime_checked_add(last, duration_from_secs(1)), std::nullopt);
  // Not an equality: the clamped result is the last nanosecond of that second, slightly later than
  // `last`.
  EXPECT_GE(datetime_add(last, duration_from_secs(1)), last);
  DateTime first = at(kMinYear, 1, 1);
  EXPECT_EQ(datetime_checked_add(first, duration_from_nanos(-1)), std::nullopt);
  // The same span of minus one nanosecond, spelled out in its stored form of seconds rounded down
  // plus a positive remainder.
  EXPECT_EQ(datetime_checked_add(first, Duration{-1, 999'999'999}), std::nullopt);
}

TEST(DateTimeTest, SumsAgreeWithUnixNanoseconds) {
  // Across day and second boundaries, both signs, short spans and spans of centuries, up to the
  // edges of the signed 64-bit nanosecond range: t + d is the instant of their nanoseconds added.
  const DateTime starts[] = {at(1970, 1, 1),
                             at(2024, 2, 28, 23, 59, 59, 999'999'999),
                             at(1969, 12, 31, 0, 0, 0, 1),
                             at(1700, 3, 1, 12),
                             at(2250, 7, 4, 6, 30, 15, 123'456'789)};
  // Each pair stays clear of the 128-bit route in datetime_checked_add, as the spans are short
  // enough and no start is a leap second, so these rows exercise its field-by-field path. One
  // nanosecond added to the second start, for example, carries through second and day into
  // February 29.
  const Duration spans[] = {duration_from_nanos(1),
                            duration_from_nanos(-1),
                            Duration{0, 999'999'999},
                            Duration{-1, 1},
                            duration_from_secs(86'400),
                            duration_from_secs(-86'401),
                            duration_from_secs(100LL * 365 * 86'400),
                            duration_from_secs(-150LL * 365 * 86'400)};
  for (const DateTime& t : starts) {
    for (const Duration& d : spans) {
      // The dereference relies on every start lying between 1677 and 2262, which a new row must
      // respect.
      const int64_t t_nanos = *datetime_unix_nanos(t);
      const int64_t d_nanos = d.secs * 1'000'000'000 + d.nanos;
      int64_t sum = 0;
      // Pairs whose sum leaves 64 bits have no reference value and are skipped, such as 1700 less
      // 150 years.
      if (__builtin_add_overflow(t_nanos, d_nanos, &sum)) continue;
      // The expected side is built from the total nanosecond count, a separate route from the one
      // under test, so an error in carrying shows up as a difference.
      EXPECT_EQ(datetime_checked_add(t, d), datetime_from_unix_nanos(sum))
          << datetime_to_json_text(t) << " + " << d.secs << "s " << d.nanos << "ns";
      // The reverse check: subtracting the start must return the span field for field, which holds
      // because the spans are in the rounded-down form that datetime_diff produces.
      EXPECT_EQ(datetime_diff(datetime_from_unix_nanos(sum), t), d);
    }
  }
}

}  // namespace
}  // namespace zv::models
