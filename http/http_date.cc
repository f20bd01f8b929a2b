/*
 * Formats time points as HTTP date text and keeps the current second's text per thread, which
 * needs no lock.
 */
#include "http/http_date.h"

#include <fmt/format.h>

namespace zv::http {

std::string http_date(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounding down keeps times before 1970 right: noon on 31 Dec 1969 is day -0.5, which floors to
  // -1 and leaves 12 hours.
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(floor<seconds>(time - day));
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[weekday(day).c_encoding()],
                     static_cast<unsigned>(date.day()),
                     kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

// The reference is to the calling thread's own string, which a call in a later second overwrites:
// copy it to keep it.
const std::string& http_date_now() {
  thread_local std::chrono::sys_seconds made{};
  thread_local std::string text;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (text.empty() || now != made) {
    made = now;
    text = http_date(now);
  }
  return text;
}

}  // namespace zv::http
