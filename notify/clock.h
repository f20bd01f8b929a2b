// The time source of the service's timed loops: the current instant, waits on a shutdown
// receiver and plain pauses. The loops take it as a parameter so that their timetable can be run
// with a clock that moves only when they wait.
#pragma once

#include <chrono>
#include <string>

#include "notify/shutdown.h"

namespace zv::notify {

using Instant = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  // Waits on `receiver` for at most `timeout`.
  virtual Recv wait(ShutdownReceiver& receiver, std::chrono::nanoseconds timeout) = 0;
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
};

// The system clock with real waits.
Clock& real_clock();

// The calendar date of the service day holding `t`: the local date of the instant 4 hours
// earlier, so a day runs from 04:00 to 04:00.
std::chrono::year_month_day service_date(Instant t);

// `t` in local time with a strftime pattern.
std::string local_text(Instant t, const char* pattern);

// The wait until the start of the local hour after `now`: 3,600 seconds on a full hour, and
// 3,600 seconds when the clock change makes it negative.
std::chrono::nanoseconds wait_until_next_hour(Instant now);

// The first local midnight strictly after `t`.
Instant next_local_midnight(Instant t);

}  // namespace zv::notify
