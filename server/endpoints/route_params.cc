/*
 * Reads route parameters from text and checks values against the range of the store. The number
 * readers first check the spelling by hand and only then let std::from_chars convert, so signs,
 * blanks and trailing characters are decided here; refusal is an empty optional, not an exception.
 * The store checks rest on models' conversions to signed 64-bit nanoseconds, where an empty result
 * means out of range. The functions share no state and can be called in any order.
 */
#include "server/endpoints/route_params.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/ascii_case.h"

namespace zv::server::endpoints {
namespace {

// Refusing empty text here is what makes a lone "+" or "-" fail in the integer readers, after they
// have cut off the sign.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  // The digits are read unsigned because the smallest value, -9223372036854775808, has a magnitude
  // one above the largest positive one. Text beyond 64 bits, such as 18446744073709551616, already
  // fails in from_chars.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    // The magnitude 2^63 has no positive signed form to negate, so the minimum is returned
    // directly.
    return magnitude == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // from_chars does not take a plus sign, so it is removed first. A minus stays in the text and
  // fails the digit check, which refuses even "-0".
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_f64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  if (platform::ascii_iequals(text, "inf") || platform::ascii_iequals(text, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // The sign is dropped here: "-nan" reads the same as "nan".
  if (platform::ascii_iequals(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Digits, at most one point, then an optional exponent; nothing else.
  size_t i = 0;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "e5" do
  // not.
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exp_digits;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
    if (exp_digits == 0) return std::nullopt;
  }
  // Leftover text refuses the whole value: "1 " stops at the blank and "0x10" at the x.
  if (i != text.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity, too small a subnormal or zero, as a float reader rounds;
    // strtod says which (the text is checked above, so the locale's decimal point plays no part).
    std::string copy(text);
    // from_chars leaves value unchanged when the number is out of range, so its 0 cannot be used.
    // The copy supplies the terminating zero that strtod needs and a string_view does not promise.
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // The sign is applied last, so "-1e400" becomes minus infinity.
  return negative ? -value : value;
}

QueryField query_field(const std::vector<std::pair<std::string, std::string>>& query,
                       std::string_view name) {
  QueryField field;
  // The scan runs to the end, since a late duplicate still changes the state. For a=1, b=2, a=3
  // the field a is kRepeated with the value "1". Names must match exactly, including letter case.
  for (const auto& [k, v] : query) {
    if (k != name) continue;
    if (field.state == QueryField::State::kAbsent) {
      field.state = QueryField::State::kOnce;
      field.value = v;
    } else {
      field.state = QueryField::State::kRepeated;
    }
  }
  return field;
}

bool fits_store(const models::DateTime& t) { return models::datetime_unix_nanos(t).has_value(); }

bool event_fits_store(const models::Event& e) {
  auto start = models::datetime_unix_nanos(e.timestamp);
  auto duration = models::duration_nanos(e.duration);
  if (!start || !duration) return false;
  std::int64_t end = 0;
  // Start and duration can each fit while their sum does not. 2262-04-11T00:00:00Z plus one day
  // passes the last instant, at about 23:47:16 that day. The builtin reports this without
  // performing a signed overflow, which would be undefined.
  return !__builtin_add_overflow(*start, *duration, &end);
}

bool duration_fits_store(const models::Event& e) {
  using Limits = std::numeric_limits<std::int64_t>;
  auto duration = models::duration_nanos(e.duration);
  // The two extreme values mark a duration that was cut, so one that lands exactly on either is
  // refused too.
  return duration && *duration != Limits::min() && *duration != Limits::max();
}

bool event_id_fits_store(std::optional<std::int64_t> id) {
  return !id || (*id >= 0 && *id <= models::kMaxEventId);
}

// Call it only for an id that event_id_fits_store refused: any id that is not negative gets the
// "too large" text.
std::string event_id_out_of_range(std::int64_t id) {
  if (id < 0) return "The event id " + std::to_string(id) + " is negative: event ids start at 0.";
  return "The event id " + std::to_string(id) + " is too large: an event id is at most " +
         std::to_string(models::kMaxEventId) + ".";
}

// Decodes UTF-8 by the lead byte and steps over whole characters. The step matters: C3 A0 is a
// letter, but its second byte read alone would look like U+00A0, a no-break space. Continuation
// bytes are not verified, and a lead byte too close to the end counts as one character by itself.
bool has_unicode_whitespace(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0 && i + 3 < text.size()) {
      // The lead byte gives the top bits and each following byte six more: E3 80 80 becomes 3
      // shifted left by 12, which is U+3000.
      cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) |
           (text[i + 3] & 0x3F);
      len = 4;
    } else if (c >= 0xE0 && i + 2 < text.size()) {
      cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < text.size()) {
      cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
      len = 2;
    }
    if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
        (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
        cp == 0x205F || cp == 0x3000) {
      return true;
    }
    i += len;
  }
  return false;
}

}  // namespace zv::server::endpoints
