/*
 * Converts UTC date-times between day, second and nanosecond counts, calendar fields, Unix time
 * and text, and does arithmetic on them. Both readers walk a Cursor over the text, gather Fields
 * and hand them to finish, which validates them and shifts local time to UTC. The writers go the
 * other way, through datetime_to_civil and write_datetime. Unix conversions and wide sums pass
 * through a single 128-bit nanosecond count, where a leap second merges with the second after it;
 * offset shifts move whole seconds instead and so preserve it. The results that can leave the
 * supported years are tested against kMinDays and kMaxDays.
 */
#include "models/datetime.h"

#include <chrono>
#include <limits>

#include "platform/ascii_case.h"

namespace zv::models {
namespace {

using i128 = __int128;

constexpr int64_t kSecsPerDay = 86'400;
// One day fits 64 bits, but a day number near the year limits (about 365 million) times this is
// some 3e22, which does not. The 128-bit type makes such products widen by themselves.
constexpr i128 kNanosPerDay = static_cast<i128>(kSecsPerDay) * kNanosPerSecond;
// An offset lies within plus or minus 23:59:59.
constexpr int64_t kMaxOffset = 86'399;

// Division rounding towards minus infinity, where C++ rounds towards zero. For -1 / 86,400 the
// quotient is 0 with remainder -1, so it is lowered to -1. This is what puts instants before 1970
// on the right day. The divisor must not be zero.
i128 floor_div(i128 a, i128 b) {
  // Instants of the years around now fit 64 bits, whose division is many times cheaper.
  if (a == static_cast<int64_t>(a) && b > 0 && b == static_cast<int64_t>(b)) {
    const int64_t x = static_cast<int64_t>(a);
    const int64_t y = static_cast<int64_t>(b);
    int64_t q = x / y;
    // With y known to be positive, the sign of x alone tells whether truncation rounded up. The
    // same condition keeps out INT64_MIN / -1, which would overflow.
    if (x % y != 0 && x < 0) --q;
    return q;
  }
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (the era-based civil calendar algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the previous year, which puts the leap day at
  // the very end of the shifted year, where it disturbs no other month's start.
  y -= m <= 2;
  // An era is 400 years, or 146,097 days. Subtracting 399 first turns truncation into floor for
  // negative years, so yoe stays within 0 to 399 and fits an unsigned.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Counting from March, month lengths repeat as 31, 30, 31, 30, 31, which is 153 days per five
  // months. April (index 1) gives 155 / 5 = 31 days before it, May (index 2) gives 308 / 5 = 61.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719,468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era 4 gives
  // 584,388 and doe is 135,080, so the result is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with the same March-based years and 400-year eras. Day 0 becomes
// doe 135,080, yoe 369 and doy 306, then month index 10, which is January 1 of 1969 + 1.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The three corrections take out the leap days passed so far, so that dividing by 365 gives the
  // year even on the last day of a leap year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Months 1 and 2 were counted in the previous March-based year, so the calendar year is one
  // higher.
  y += m <= 2;
}

// Holds for zero and negative years too, since a remainder of zero does not depend on the sign:
// year 0 and year -4 are leap years.
bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table directly, so callers must have found it to be 1 to 12 beforehand.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && is_leap_year(y)) return 29;
  return kDays[m - 1];
}

// The year limits as inclusive day numbers, so a computed day can be range-checked without turning
// it back into a calendar date.
const int64_t kMinDays = days_from_civil(kMinYear, 1, 1);
const int64_t kMaxDays = days_from_civil(kMaxYear, 12, 31);

// Nanoseconds since the epoch; a leap second counts into the next second.
i128 linear_nanos(const DateTime& t) {
  // Because nanos may reach 1,999,999,999, 23:59:60 gives the same count as 00:00:00 of the next
  // day. The leap second cannot be recovered from the result.
  return (static_cast<i128>(t.days) * kSecsPerDay + t.secs) * kNanosPerSecond + t.nanos;
}

// The result is never a leap second, as the nanosecond part is a remainder below 1,000,000,000.
std::optional<DateTime> from_linear(i128 n) {
  i128 days = floor_div(n, kNanosPerDay);
  // Tested while still 128 bits wide, before the casts below narrow the day number.
  if (days < kMinDays || days > kMaxDays) return std::nullopt;
  // Floor division keeps this non-negative: n = -1 gives day -1 and rest 86,399,999,999,999, which
  // is 23:59:59.999999999.
  const int64_t rest = static_cast<int64_t>(n - days * kNanosPerDay);  // below one day
  return DateTime{static_cast<int64_t>(days), static_cast<uint32_t>(rest / kNanosPerSecond),
                  static_cast<uint32_t>(rest % kNanosPerSecond)};
}

// Shifts a date-time by whole seconds, keeping the nanosecond count (a leap second stays one).
std::optional<DateTime> shift_seconds(const DateTime& t, int64_t secs) {
  i128 total = static_cast<i128>(t.days) * kSecsPerDay + t.secs + secs;
  // Midnight shifted by -3600 falls on the previous day at second 82,800. The range test applies
  // to the shifted value, so a local date inside the limits can still be refused.
  i128 days = floor_div(total, kSecsPerDay);
  if (days < kMinDays || days > kMaxDays) return std::nullopt;
  return DateTime{static_cast<int64_t>(days), static_cast<uint32_t>(total - days * kSecsPerDay),
                  t.nanos};
}

// The fields both readers collect before validation.
struct Fields {
  int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanos = 0;
  int64_t offset = 0;  // seconds east of UTC
};

using Failure = DateTimeParseFailure;

// A forward-only position in a text it does not own, so the text must outlive it. Readers step
// past what they accept and report kTooShort when the text has ended, kInvalid when a wrong byte
// stands there. A failure can leave some digits consumed, so parsing ends at the first one.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ >= text_.size(); }
  // Needs a character to be there: callers test at_end first or know it from an earlier length
  // check.
  char peek() const { return text_[pos_]; }
  void advance(size_t n = 1) { pos_ += n; }
  size_t pos() const { return pos_; }
  std::string_view rest() const { return text_.substr(pos_); }
  bool is_digit() const { return !at_end() && peek() >= '0' && peek() <= '9'; }
  // Length of the white-space character here (ASCII or Unicode, in UTF-8), 0 when none.
  size_t blank_length() const {
    if (at_end()) return 0;
    // Plain char may be signed, which would make the comparisons with bytes such as 0xC2 fail.
    unsigned char c = static_cast<unsigned char>(peek());
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    std::string_view r = rest();
    if (r.size() < 2) return 0;
    auto b = [&](size_t i) { return static_cast<unsigned char>(r[i]); };
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (r.size() < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80 &&
        (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
      return 3;  // U+2000 to U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
  }
  void skip_blanks() {
    while (size_t n = blank_length()) pos_ += n;
  }
  // A sign: '+', '-' or U+2212; 0 when none is here.
  int sign() {
    // The sign is consumed before its value is returned. U+2212 takes three bytes in UTF-8, so it
    // needs the longer step.
    if (at_end()) return 0;
    if (peek() == '+') return advance(), 1;
    if (peek() == '-') return advance(), -1;
    if (rest().starts_with("\xE2\x88\x92")) return advance(3), -1;
    return 0;
  }
  // Exactly `n` digits.
  std::expected<unsigned, Failure> digits(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
      // Running out of text and meeting a wrong character are told apart, so the end has to be
      // tested first.
      if (at_end()) return std::unexpected(Failure::kTooShort);
      if (!is_digit()) return std::unexpected(Failure::kInvalid);
      v = v * 10 + static_cast<unsigned>(peek() - '0');
      advance();
    }
    return v;
  }
  // One to `max` digits.
  std::expected<int64_t, Failure> some_digits(int max) {
    if (at_end()) return std::unexpected(Failure::kTooShort);
    if (!is_digit()) return std::unexpected(Failure::kInvalid);
    int64_t v = 0;
    // Digits beyond `max` are left in place for the next step to trip over: with a maximum of 4,
    // "20000-01" reads 2000 and then fails where '-' is expected.
    for (int i = 0; i < max && is_digit(); ++i) {
      v = v * 10 + (peek() - '0');
      advance();
    }
    return v;
  }
  std::expected<void, Failure> expect(char c) {
    if (at_end()) return std::unexpected(Failure::kTooShort);
    if (peek() != c) return std::unexpected(Failure::kInvalid);
    advance();
    return {};
  }
  // Fraction digits after the point: at least one; the first nine count, the rest are ignored.
  std::expected<uint32_t, Failure> fraction() {
    if (at_end()) return std::unexpected(Failure::kTooShort);
    if (!is_digit()) return std::unexpected(Failure::kInvalid);
    uint32_t v = 0;
    int n = 0;
    // Digits past the ninth are consumed but not added, which truncates rather than rounds and
    // keeps v below 1,000,000,000.
    while (is_digit()) {
      if (n < 9) {
        v = v * 10 + static_cast<uint32_t>(peek() - '0');
        ++n;
      }
      advance();
    }
    // Scales a short fraction to nanoseconds: "5" leaves v = 5 and n = 1, and eight
    // multiplications make it 500,000,000.
    for (; n < 9; ++n) v *= 10;
    return v;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Evaluates the expression once, then either stores its value, cast to the target's type, or
// returns the failure from the enclosing function. It therefore works only in functions returning
// a std::expected with a compatible error.
#define ZV_TRY(target, expr)                                     \
  do {                                                           \
    auto try_result = (expr);                                    \
    if (!try_result) return std::unexpected(try_result.error()); \
    target = static_cast<decltype(target)>(*try_result);         \
  } while (0)

// The counterpart of ZV_TRY for results that carry no value, such as those of expect.
#define ZV_CHECK(expr)                                               \
  do {                                                               \
    auto check_result = (expr);                                      \
    if (!check_result) return std::unexpected(check_result.error()); \
  } while (0)

// Validates the fields and converts the local date-time to UTC.
std::expected<DateTime, Failure> finish(const Fields& f) {
  // The order matters: the month is checked before days_in_month uses it as an index.
  if (f.year < kMinYear || f.year > kMaxYear || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > days_in_month(f.year, f.month)) {
    return std::unexpected(Failure::kOutOfRange);
  }
  unsigned second = f.second;
  uint32_t nanos = f.nanos;
  // Second 60 is stored as second 59 with a billion extra nanoseconds, so 60.25 becomes 59 and
  // 1,250,000,000. Second 61 is left alone and refused just below. The minute is not looked at, so
  // second 60 is accepted in any minute.
  if (second == 60) {
    second = 59;
    nanos += 1'000'000'000;
  }
  if (f.hour > 23 || f.minute > 59 || second > 59) return std::unexpected(Failure::kOutOfRange);
  if (f.offset > kMaxOffset || f.offset < -kMaxOffset) return std::unexpected(Failure::kOutOfRange);
  DateTime local{days_from_civil(f.year, f.month, f.day), f.hour * 3600 + f.minute * 60 + second,
                 nanos};
  // An offset is east of UTC, so it is subtracted: 01:00 at +01:00 is 00:00 UTC. Both readers
  // build offsets from whole minutes, so a leap second remains at the end of its minute.
  auto utc = shift_seconds(local, -f.offset);
  if (!utc) return std::unexpected(Failure::kOutOfRange);
  return *utc;
}

// Two digits of offset minutes, the first 0 to 5.
std::expected<unsigned, Failure> offset_minutes(Cursor& c) {
  if (c.at_end()) return std::unexpected(Failure::kTooShort);
  // Looking at the first digit before reading both makes "60" out of range rather than merely
  // invalid, and does so ahead of any complaint about what follows.
  if (c.is_digit() && c.peek() > '5') return std::unexpected(Failure::kOutOfRange);
  return c.digits(2);
}

// Digits come out lowest first and are then written in reverse. The width is a minimum: 7 at width
// 2 gives "07", while 10000 at width 4 is written in full. Zero still yields one digit, and 24
// places hold the 20 digits of the largest value.
void put_digits(std::string& out, uint64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

void write_datetime(std::string& out, const DateTime& t, std::string_view offset) {
  CivilTime c = datetime_to_civil(t);
  // Four-digit years are written bare. Others need a sign, since the relaxed reader takes more
  // than four digits only after one: year 10000 becomes "+10000" and year -1 becomes "-0001".
  if (c.year >= 0 && c.year <= 9999) {
    put_digits(out, static_cast<uint64_t>(c.year), 4);
  } else {
    out.push_back(c.year < 0 ? '-' : '+');
    put_digits(out, static_cast<uint64_t>(c.year < 0 ? -c.year : c.year), 4);
  }
  out.push_back('-');
  put_digits(out, c.month, 2);
  out.push_back('-');
  put_digits(out, c.day, 2);
  out.push_back('T');
  put_digits(out, c.hour, 2);
  out.push_back(':');
  put_digits(out, c.minute, 2);
  out.push_back(':');
  put_digits(out, c.second, 2);
  if (c.nanos != 0) {
    out.push_back('.');
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 120,000,000 is written as ".120"
    // and 1,000 as ".000001".
    if (c.nanos % 1'000'000 == 0) {
      put_digits(out, c.nanos / 1'000'000, 3);
    } else if (c.nanos % 1'000 == 0) {
      put_digits(out, c.nanos / 1'000, 6);
    } else {
      put_digits(out, c.nanos, 9);
    }
  }
  out.append(offset);
}

std::string datetime_text(const DateTime& t, std::string_view offset) {
  std::string out;
  // The longest text, a signed six-digit year with nine fraction digits and "+00:00", takes 38
  // characters, so one allocation is enough.
  out.reserve(40);
  write_datetime(out, t, offset);
  return out;
}

}  // namespace

std::string_view DateTimeParseFailure::text() const {
  switch (kind) {
    case Failure::kOutOfRange:
      return "input is out of range";
    case Failure::kImpossible:
      return "no possible date and time matching input";
    case Failure::kNotEnough:
      return "input is not enough for unique date and time";
    case Failure::kInvalid:
      return "input contains invalid characters";
    case Failure::kTooShort:
      return "premature end of input";
    case Failure::kTooLong:
      return "trailing input";
  }
  // Reached only if kind holds a value outside the enumerators.
  return "input contains invalid characters";
}

std::optional<DateTime> datetime_from_civil(int64_t year, unsigned month, unsigned day,
                                            unsigned hour, unsigned minute, unsigned second,
                                            uint32_t nanos) {
  // finish takes a nanosecond count as given, so without this test a billion or more would pass
  // for a leap second.
  if (nanos >= 1'000'000'000) return std::nullopt;
  Fields f;
  f.year = year;
  f.month = month;
  f.day = day;
  f.hour = hour;
  f.minute = minute;
  f.second = second;
  f.nanos = nanos;
  auto t = finish(f);
  if (!t) return std::nullopt;
  return *t;
}

CivilTime datetime_to_civil(const DateTime& t) {
  CivilTime c;
  civil_from_days(t.days, c.year, c.month, c.day);
  c.hour = t.secs / 3600;
  c.minute = t.secs / 60 % 60;
  c.second = t.secs % 60;
  c.nanos = t.nanos;
  // Undoes the leap encoding: second 59 with 1,000,000,007 nanoseconds reads as second 60 with 7.
  if (c.nanos >= 1'000'000'000) {
    c.nanos -= 1'000'000'000;
    c.second += 1;
  }
  return c;
}

// Dereferencing needs no check: 64-bit nanoseconds reach about 292 years either side of 1970, well
// inside the year limits.
DateTime datetime_from_unix_nanos(int64_t nanos) { return *from_linear(nanos); }

std::optional<DateTime> datetime_from_unix_seconds(int64_t secs, uint32_t nanos) {
  if (nanos >= 1'000'000'000) return std::nullopt;
  // The nanoseconds count forward even from a negative second: -1 with 999,999,999 is one
  // nanosecond before the epoch. The product is formed in 128 bits, so extreme seconds yield none
  // instead of overflowing.
  return from_linear(static_cast<i128>(secs) * kNanosPerSecond + nanos);
}

std::optional<int64_t> datetime_unix_nanos(const DateTime& t) { return datetime_unix_floor(t, 1); }

std::optional<int64_t> datetime_unix_floor(const DateTime& t, int64_t divisor) {
  if (divisor <= 0) return std::nullopt;
  i128 v = floor_div(linear_nanos(t), divisor);
  // Checked before narrowing. At a divisor of 1, years far from 1970, such as 1000, do not fit and
  // give none.
  if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) {
    return std::nullopt;
  }
  return static_cast<int64_t>(v);
}

DateTime datetime_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // The clock's own tick differs between platforms, hence the conversion to nanoseconds.
  return datetime_from_unix_nanos(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

std::optional<DateTime> datetime_checked_add(const DateTime& t, const Duration& d) {
  // Spans of less than a few thousand years, added field by field in 64 bits: the same value as
  // the exact sum below, many times cheaper.
  constexpr int64_t kFieldwiseSecs = int64_t{1} << 40;
  // A leap second is kept out of this path because the single carry below needs both nanosecond
  // counts under one billion. The limit on the span keeps the sums far from overflow.
  if (t.nanos < 1'000'000'000 && d.secs > -kFieldwiseSecs && d.secs < kFieldwiseSecs) {
    int64_t nanos = int64_t{t.nanos} + d.nanos;
    int64_t secs = int64_t{t.secs} + d.secs;
    if (nanos >= kNanosPerSecond) {
      nanos -= kNanosPerSecond;
      ++secs;
    }
    int64_t days = t.days;
    if (secs < 0 || secs >= kSecsPerDay) {
      // Floor division by hand: -3600 seconds truncate to shift 0 with a negative remainder, so
      // the shift becomes -1 and the time 82,800 on the day before.
      int64_t shift = secs / kSecsPerDay;
      if (secs % kSecsPerDay < 0) --shift;
      days += shift;
      secs -= shift * kSecsPerDay;
    }
    if (days < kMinDays || days > kMaxDays) return std::nullopt;
    return DateTime{days, static_cast<uint32_t>(secs), static_cast<uint32_t>(nanos)};
  }
  i128 dn = static_cast<i128>(d.secs) * kNanosPerSecond + d.nanos;
  if (dn == 0) return t;
  if (t.nanos >= 1'000'000'000) {
    // Within the leap second the value stays a leap second.
    i128 within = static_cast<i128>(t.nanos) - 1'000'000'000 + dn;
    // `within` counts from the start of the leap second. Adding 250,000,000 to 23:59:60 stays
    // inside; adding a full second does not and goes on to the linear sum, which gives 00:00:01 of
    // the next day.
    if (within >= 0 && within < kNanosPerSecond) {
      return DateTime{t.days, t.secs, static_cast<uint32_t>(within + 1'000'000'000)};
    }
  }
  return from_linear(linear_nanos(t) + dn);
}

DateTime datetime_add(const DateTime& t, const Duration& d) {
  if (auto r = datetime_checked_add(t, d)) return *r;
  // A duration keeps its nanoseconds non-negative, so the sign of its seconds tells which limit
  // was passed.
  if (d.secs < 0) return DateTime{kMinDays, 0, 0};
  return DateTime{kMaxDays, kSecsPerDay - 1, 999'999'999};
}

DateTime datetime_sub(const DateTime& t, const Duration& d) {
  return datetime_add(t, duration_negate(d));
}

Duration datetime_diff(const DateTime& a, const DateTime& b) {
  i128 n = linear_nanos(a) - linear_nanos(b);
  // Rounding down leaves the nanosecond part non-negative: a difference of -1 becomes -1 second
  // and 999,999,999 nanoseconds. A leap second and the second after it differ by zero here, though
  // they compare unequal.
  i128 secs = floor_div(n, kNanosPerSecond);
  if (secs > std::numeric_limits<int64_t>::max()) return Duration{INT64_MAX, 999'999'999};
  if (secs < std::numeric_limits<int64_t>::min()) return Duration{INT64_MIN, 0};
  return Duration{static_cast<int64_t>(secs), static_cast<int32_t>(n - secs * kNanosPerSecond)};
}

std::expected<DateTime, DateTimeParseFailure> datetime_parse_strict(std::string_view text) {
  // 19 is the length of "YYYY-MM-DDTHH:MM:SS". Testing it first reports any shorter text as
  // kTooShort whatever it contains, and guarantees that a character follows the date when the
  // separator is examined.
  if (text.size() < 19) return std::unexpected(Failure::kTooShort);
  Cursor c(text);
  Fields f;
  unsigned v = 0;
  ZV_TRY(v, c.digits(4));
  f.year = v;
  ZV_CHECK(c.expect('-'));
  ZV_TRY(f.month, c.digits(2));
  ZV_CHECK(c.expect('-'));
  ZV_TRY(f.day, c.digits(2));
  // finish checks the date again, but doing it here reports a bad date ahead of errors later in
  // the text.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > days_in_month(f.year, f.month)) {
    return std::unexpected(Failure::kOutOfRange);
  }
  if (c.peek() != 'T' && c.peek() != 't' && c.peek() != ' ') {
    return std::unexpected(Failure::kInvalid);
  }
  c.advance();
  ZV_TRY(f.hour, c.digits(2));
  ZV_CHECK(c.expect(':'));
  ZV_TRY(f.minute, c.digits(2));
  ZV_CHECK(c.expect(':'));
  ZV_TRY(f.second, c.digits(2));
  if (!c.at_end() && c.peek() == '.') {
    c.advance();
    ZV_TRY(f.nanos, c.fraction());
  }
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::unexpected(Failure::kOutOfRange);
  // The offset is mandatory, so a text ending after the seconds or fraction is incomplete.
  if (c.at_end()) return std::unexpected(Failure::kTooShort);
  if (c.peek() == 'Z' || c.peek() == 'z') {
    c.advance();
  } else {
    int sign = c.sign();
    if (sign == 0) return std::unexpected(Failure::kInvalid);
    unsigned hours = 0, minutes = 0;
    ZV_TRY(hours, c.digits(2));
    ZV_CHECK(c.expect(':'));
    ZV_TRY(minutes, offset_minutes(c));
    // The cast to a signed type comes before the sign is applied; multiplying an unsigned value by
    // -1 would wrap.
    f.offset = sign * static_cast<int64_t>(hours * 3600 + minutes * 60);
    // The offset's range is part of reading it, so it is told before any trailing input.
    if (f.offset > kMaxOffset || f.offset < -kMaxOffset) {
      return std::unexpected(Failure::kOutOfRange);
    }
  }
  if (!c.at_end()) return std::unexpected(Failure::kTooLong);
  return finish(f);
}

std::expected<DateTime, DateTimeParseFailure> datetime_parse_relaxed(std::string_view text) {
  Cursor c(text);
  Fields f;
  c.skip_blanks();
  // The year's sign is ASCII only; U+2212 is a sign of offsets alone.
  int year_sign = 0;
  if (!c.at_end() && (c.peek() == '+' || c.peek() == '-')) year_sign = c.sign();
  if (year_sign != 0) {
    // A signed year of any length.
    if (c.at_end()) return std::unexpected(Failure::kTooShort);
    if (!c.is_digit()) return std::unexpected(Failure::kInvalid);
    int64_t year = 0;
    bool overflow = false;
    while (c.is_digit()) {
      // Once the year passes the limit the digits are still consumed but no longer added, so a
      // year of any length cannot overflow.
      if (year > kMaxYear) overflow = true;
      if (!overflow) year = year * 10 + (c.peek() - '0');
      c.advance();
    }
    // The year limits are symmetric, so one comparison of the magnitude serves both signs.
    if (overflow || year > -kMinYear) return std::unexpected(Failure::kOutOfRange);
    f.year = year_sign * year;
  } else {
    // A short year is taken literally: "12" is year 12.
    ZV_TRY(f.year, c.some_digits(4));
  }
  int64_t n = 0;
  c.skip_blanks();
  ZV_CHECK(c.expect('-'));
  c.skip_blanks();
  ZV_TRY(n, c.some_digits(2));
  f.month = static_cast<unsigned>(n);
  c.skip_blanks();
  ZV_CHECK(c.expect('-'));
  c.skip_blanks();
  ZV_TRY(n, c.some_digits(2));
  f.day = static_cast<unsigned>(n);
  if (c.at_end()) return std::unexpected(Failure::kTooShort);
  // One separator: "T", "t" or one blank (any white space, as elsewhere in this form).
  if (c.peek() == 'T' || c.peek() == 't') {
    c.advance();
  } else if (size_t blank = c.blank_length()) {
    c.advance(blank);
  } else {
    return std::unexpected(Failure::kInvalid);
  }
  c.skip_blanks();
  ZV_TRY(n, c.some_digits(2));
  f.hour = static_cast<unsigned>(n);
  c.skip_blanks();
  ZV_CHECK(c.expect(':'));
  c.skip_blanks();
  ZV_TRY(n, c.some_digits(2));
  f.minute = static_cast<unsigned>(n);
  c.skip_blanks();
  ZV_CHECK(c.expect(':'));
  c.skip_blanks();
  ZV_TRY(n, c.some_digits(2));
  f.second = static_cast<unsigned>(n);
  if (!c.at_end() && c.peek() == '.') {
    c.advance();
    ZV_TRY(f.nanos, c.fraction());
  }
  c.skip_blanks();
  if (c.at_end()) return std::unexpected(Failure::kTooShort);
  std::string_view rest = c.rest();
  // Tried before the sign branch, in any letter case; the name is ASCII, so it is three bytes
  // long.
  if (platform::ascii_istarts_with(rest, "utc")) {
    c.advance(3);
  } else if (c.peek() == 'Z' || c.peek() == 'z') {
    c.advance();
  } else {
    int sign = c.sign();
    if (sign == 0) return std::unexpected(Failure::kInvalid);
    unsigned hours = 0, minutes = 0;
    ZV_TRY(hours, c.digits(2));
    // Any mix of colons and blanks, or nothing at all, may part hours from minutes: "+0200" and
    // "+02 :: 00" read alike.
    while (!c.at_end() && (c.peek() == ':' || c.blank_length() != 0)) {
      c.advance(c.peek() == ':' ? 1 : c.blank_length());
    }
    ZV_TRY(minutes, offset_minutes(c));
    f.offset = sign * static_cast<int64_t>(hours * 3600 + minutes * 60);
  }
  c.skip_blanks();
  // The offset's range is left to finish, so "+24:00x" is reported as trailing input here, while
  // the strict reader calls it out of range.
  if (!c.at_end()) return std::unexpected(Failure::kTooLong);
  return finish(f);
}

std::string datetime_to_rfc3339(const DateTime& t) { return datetime_text(t, "+00:00"); }

std::string datetime_to_json_text(const DateTime& t) { return datetime_text(t, "Z"); }

// Writes straight into the caller's buffer after what it already holds, with no temporary string.
void append_datetime_json_string(std::string& out, const DateTime& t) {
  // The text is digits, signs, 'T', ':', '.' and 'Z': nothing a JSON string escapes.
  out.push_back('"');
  write_datetime(out, t, "Z");
  out.push_back('"');
}

}  // namespace zv::models
