// A clock for tests of the timed loops: time moves only when a loop waits or sleeps, by the
// whole time asked for, and the loop is told to stop once the clock passes `stop_at`.
#pragma once

#include <vector>

#include "notify/clock.h"

namespace zv::notify {

class FakeClock final : public Clock {
 public:
  FakeClock(Instant start, Instant stop_at) : now_(start), stop_at_(stop_at) {}
  Instant now() override { return now_; }
  Recv wait(ShutdownReceiver& receiver, std::chrono::nanoseconds timeout) override {
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(timeout));
    Recv r = receiver.try_recv();
    if (r != Recv::kTimeout) return r;
    if (now_ + timeout > stop_at_) return Recv::kMessage;
    now_ += std::chrono::duration_cast<Instant::duration>(timeout);
    return Recv::kTimeout;
  }
  void sleep(std::chrono::nanoseconds d) override {
    now_ += std::chrono::duration_cast<Instant::duration>(d);
  }
  std::vector<std::chrono::seconds> waits;

 private:
  Instant now_;
  Instant stop_at_;
};

// A local instant from its civil parts, in the zone of TZ.
inline Instant local_instant(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace zv::notify
