/*
 * Supplies the real time source and the local-time arithmetic for hours, midnights and service
 * days. The arithmetic takes its instant as an argument and never reads the clock itself, so the
 * same input gives the same result within one time zone. Instants are broken down into local
 * calendar fields by `local_tm`, and where an instant is needed again the edited fields go back
 * through `mktime`.
 */
#include "notify/clock.h"

#include <ctime>
#include <thread>

#include "platform/local_time.h"

namespace zv::notify {
namespace {

class RealClock final : public Clock {
 public:
  Instant now() override { return std::chrono::system_clock::now(); }
  Recv wait(ShutdownReceiver& receiver, std::chrono::nanoseconds timeout) override {
    return receiver.recv_for(timeout);
  }
  void sleep(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

std::tm local_tm(Instant t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  return tm;
}

}  // namespace

Clock& real_clock() {
  // Built on the first call and kept until the process ends, so callers share one object and must
  // not delete it.
  static RealClock clock;
  return clock;
}

std::chrono::year_month_day service_date(Instant t) {
  // On an ordinary day 03:30 on 2 May becomes 23:30 on 1 May, so the service day is still 1 May;
  // from 04:00 on it is 2 May.
  std::tm tm = local_tm(t - std::chrono::hours(4));
  return std::chrono::year_month_day{std::chrono::year(tm.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

std::string local_text(Instant t, const char* pattern) {
  return platform::local_time_text(t, pattern);
}

std::chrono::nanoseconds wait_until_next_hour(Instant now) {
  using namespace std::chrono;
  // Going forward an hour and then cutting minutes and seconds lands on the next full hour:
  // 10:20:15 becomes 11:20:15, then 11:00:00, a wait of 2,385 seconds.
  Instant later = now + seconds(3600);
  std::tm tm = local_tm(later);
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // The offset in force at `later`: in a repeated hour this picks the occurrence `later` is in.
  std::time_t target = std::mktime(&tm);
  nanoseconds wait = system_clock::from_time_t(target) - now;
  if (target == static_cast<std::time_t>(-1) || wait <= nanoseconds::zero()) return seconds(3600);
  return wait;
}

Instant next_local_midnight(Instant t) {
  using namespace std::chrono;
  std::tm tm = local_tm(t);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // `mktime` normalises a day past the end of the month, so 32 January becomes 1 February.
  tm.tm_mday += 1;
  // Midnight may lie on the other side of a clock change from `t`, so the daylight-saving flag
  // taken from `t` is dropped and `mktime` works it out.
  tm.tm_isdst = -1;
  std::time_t next = std::mktime(&tm);
  // Without a local midnight to name (a clock change at midnight), a day after `t` stands in.
  if (next == static_cast<std::time_t>(-1)) return t + hours(24);
  return system_clock::from_time_t(next);
}

}  // namespace zv::notify
