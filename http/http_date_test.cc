/*
 * Checks the date text against fixed times and the cached current date against the clock.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

namespace zv::http {
namespace {

using namespace std::chrono;

// The cases cover a leap day's last second, the epoch itself, and a time before it, where the
// count of seconds is negative.
TEST(HttpDate, WritesTheFixedDateForm) {
  struct Case {
    sys_seconds time;
    const char* text;
  } cases[] = {
      {sys_days{1994y / November / 6} + 8h + 49min + 37s, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {sys_days{1970y / January / 1}, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {sys_days{1969y / December / 31} + 12h, "Wed, 31 Dec 1969 12:00:00 GMT"},
  };
  for (const Case& c : cases) EXPECT_EQ(http_date(c.time), c.text);
  // The fraction of a second is left out, also before 1970.
  EXPECT_EQ(http_date(sys_days{1969y / December / 31} + 12h + 999ms),
            "Wed, 31 Dec 1969 12:00:00 GMT");
}

// The clock may pass into the next second between the readings, so the text may match the one
// taken before or the one after.
TEST(HttpDate, NowIsTheCurrentSecond) {
  const auto before = floor<seconds>(system_clock::now());
  const std::string now = http_date_now();
  const auto after = floor<seconds>(system_clock::now());
  EXPECT_TRUE(now == http_date(before) || now == http_date(after)) << now;
}

}  // namespace
}  // namespace zv::http
