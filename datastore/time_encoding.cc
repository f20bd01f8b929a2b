/*
 * Converts instants to nanosecond counts and `created` texts, and back. The count conversions
 * forward to the models functions, while the span arithmetic and the text parsing are done here.
 * Parsing moves one cursor from left to right and gives none at the first field that does not
 * match; whether the fields form a real date is left to datetime_from_civil. No state is kept
 * between calls.
 */
#include "datastore/time_encoding.h"

#include <cctype>

namespace zv::datastore {

std::optional<int64_t> datetime_to_nanos(const models::DateTime& t) {
  return models::datetime_unix_nanos(t);
}

models::DateTime datetime_from_nanos(int64_t nanos) {
  return models::datetime_from_unix_nanos(nanos);
}

models::Duration duration_between_nanos(int64_t start, int64_t end) {
  // The difference of two 64-bit counts can need 65 bits, so it is taken in 128.
  __int128 diff = static_cast<__int128>(end) - static_cast<__int128>(start);
  __int128 secs = diff / models::kNanosPerSecond;
  __int128 rest = diff % models::kNanosPerSecond;
  // Division truncates towards zero, but the rest must not be negative. For -1500000000 it gives
  // -1 s and -500000000 ns, which becomes -2 s and 500000000 ns.
  if (rest < 0) {
    rest += models::kNanosPerSecond;
    secs -= 1;
  }
  return models::Duration{static_cast<int64_t>(secs), static_cast<int32_t>(rest)};
}

std::string created_to_text(const models::DateTime& t) {
  std::string text = models::datetime_to_rfc3339(t);
  // The RFC 3339 form differs only in the separator between date and time.
  size_t separator = text.find('T');
  if (separator != std::string::npos) text[separator] = ' ';
  return text;
}

namespace {

// A small cursor over the text for the fixed-width fields.
struct Reader {
  // Only a view: the caller's text must outlive the reader.
  std::string_view text;
  size_t pos = 0;

  bool done() const { return pos >= text.size(); }
  // The '\0' at the end lets take() compare without a bounds check, so take() must not be asked
  // for '\0' itself.
  char peek() const { return done() ? '\0' : text[pos]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos;
    return true;
  }
  // Exactly `width` digits.
  std::optional<int64_t> digits(size_t width) {
    // A failure here or below leaves pos where it was.
    if (pos + width > text.size()) return std::nullopt;
    int64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      char c = text[pos + i];
      // The cast matters: isdigit is undefined for negative char values, which bytes above 127 can
      // be.
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos += width;
    return value;
  }
};

}  // namespace

std::optional<models::DateTime> created_from_text(std::string_view text) {
  Reader r{text};
  bool negative_year = false;
  if (r.take('-')) {
    negative_year = true;
  } else {
    r.take('+');
  }
  // The year: four or more digits.
  size_t year_start = r.pos;
  int64_t year = 0;
  while (!r.done() && std::isdigit(static_cast<unsigned char>(r.peek()))) {
    // An eighth digit is refused, which also keeps the sum far from overflow.
    if (r.pos - year_start >= 7) return std::nullopt;
    year = year * 10 + (r.peek() - '0');
    ++r.pos;
  }
  if (r.pos - year_start < 4) return std::nullopt;
  if (negative_year) year = -year;
  if (!r.take('-')) return std::nullopt;
  auto month = r.digits(2);
  if (!month || !r.take('-')) return std::nullopt;
  auto day = r.digits(2);
  if (!day) return std::nullopt;
  // Index 10 follows the date only for an unsigned four-digit year. With a sign or a longer year
  // it falls inside the date, so the separator must then be a blank.
  char separator = text.size() > 10 && text[10] == 'T' ? 'T' : ' ';
  if (!r.take(separator)) return std::nullopt;
  auto hour = r.digits(2);
  if (!hour || !r.take(':')) return std::nullopt;
  auto minute = r.digits(2);
  if (!minute || !r.take(':')) return std::nullopt;
  auto second = r.digits(2);
  if (!second) return std::nullopt;
  uint32_t nanos = 0;
  if (r.take('.')) {
    size_t count = 0;
    while (!r.done() && std::isdigit(static_cast<unsigned char>(r.peek()))) {
      // Digits after the ninth are read but dropped, so the fraction is cut, not rounded, and fits
      // 32 bits.
      if (count < 9) nanos = nanos * 10 + static_cast<uint32_t>(r.peek() - '0');
      ++count;
      ++r.pos;
    }
    if (count == 0) return std::nullopt;
    // Scales short fractions to nanoseconds: ".5" gives 5, then eight steps make it 500000000.
    for (size_t i = count; i < 9; ++i) nanos *= 10;
  }
  int64_t offset_seconds = 0;
  if (!r.done()) {
    if (r.take('Z') || r.take('z')) {
      offset_seconds = 0;
    } else {
      int sign = 0;
      if (r.take('+')) {
        sign = 1;
      } else if (r.take('-')) {
        sign = -1;
      } else {
        return std::nullopt;
      }
      auto offset_hours = r.digits(2);
      if (!offset_hours) return std::nullopt;
      int64_t offset_minutes = 0;
      // "+05" may end here, but "+05:" fails because two minute digits must follow.
      if (!r.done()) {
        r.take(':');
        auto m = r.digits(2);
        if (!m || *m > 59) return std::nullopt;
        offset_minutes = *m;
      }
      offset_seconds = sign * (*offset_hours * 3600 + offset_minutes * 60);
      // Offsets stay below one day: +23:59 is 86340 s and passes, +24:00 is 86400 s and does not.
      if (offset_seconds > 86399 || offset_seconds < -86399) return std::nullopt;
    }
  }
  if (!r.done()) return std::nullopt;
  auto local =
      models::datetime_from_civil(year, static_cast<unsigned>(*month), static_cast<unsigned>(*day),
                                  static_cast<unsigned>(*hour), static_cast<unsigned>(*minute),
                                  static_cast<unsigned>(*second), nanos);
  if (!local) return std::nullopt;
  // The offset is subtracted to reach UTC: 14:07:09-0130 has -5400 s, so 5400 s are added, giving
  // 15:37:09.
  return models::datetime_checked_add(*local, models::duration_from_secs(-offset_seconds));
}

}  // namespace zv::datastore
