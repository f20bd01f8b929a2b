/*
 * Holds the bodies of the service's periodic threads and the real services they call. The three
 * loops share one pattern: they act, log a failure and carry on, and pause by waiting on the
 * shutdown receiver through the clock, so a stop request also cuts a pause short. The delayed
 * score runs once and takes no receiver. Time is read only from the given Clock, and activity
 * checks, sends and server probes go through NotifierServices.
 */
#include "notify/notifiers.h"

#include <fmt/chrono.h>

#include "notify/checkin.h"
#include "notify/productivity.h"
#include "notify/queue.h"
#include "notify/service_globals.h"
#include "platform/log.h"

namespace zv::notify {
namespace {

using namespace std::chrono_literals;

// Pads with zeros, so 4 March 2025 becomes "2025-03-04".
std::string date_text(std::chrono::year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

// c_encoding() counts from Sunday as 0 to Saturday as 6, so the table must start with Sunday. 4
// March 2025 gives 2, "Tuesday".
const char* weekday_name(std::chrono::year_month_day day) {
  static constexpr const char* kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
  return kNames[std::chrono::weekday(std::chrono::sys_days(day)).c_encoding()];
}

// True when the loop is to stop, after logging the stop reason in the thread's words.
bool stop_on(Recv r, const char* what) {
  auto log = platform::logger("zv_notify");
  if (r == Recv::kMessage) {
    log->info("Shutdown signal received, stopping {}", what);
    return true;
  }
  // With the sending side gone no stop message can arrive any more, so this ends the loop as well.
  if (r == Recv::kDisconnected) {
    log->warn("Shutdown channel disconnected, stopping {}", what);
    return true;
  }
  return false;
}

// Lets the check-in and the score, which write to a sink, end up in the notification queue.
NotificationSink queue_sink() {
  return [](const std::string& title, const std::string& message) {
    return queue_notification(title, message);
  };
}

}  // namespace

NotifierServices service_notifiers() {
  NotifierServices s;
  // Inside the lambda the bare name means the free function, not the field being set, so the call
  // does not recurse.
  s.is_user_active = [](const std::string& host) { return is_user_active(host); };
  s.send_checkin = [](const std::string& title) {
    return send_checkin(title, std::nullopt, queue_sink());
  };
  s.send_productivity_score = [] { return send_productivity_score(queue_sink()); };
  s.queue_notification = [](const std::string& title, const std::string& message) {
    return queue_notification(title, message);
  };
  s.server_reachable = [] {
    // The null test must come first: without a client the server counts as unreachable and
    // get_info() is not called.
    const ZvClient* client = zv_client();
    return client != nullptr && client->get_info().has_value();
  };
  return s;
}

// Waits before it acts, so a start at 14:20:30 first pauses 39 min 30 s and checks at 15:00. The
// wait is worked out anew from the clock on each turn, so time spent sending does not shift later
// check-ins off the full hour.
void hourly_checkin_thread(ShutdownReceiver receiver, const std::string& host,
                           const NotifierServices& services, Clock& clock) {
  auto log = platform::logger("zv_notify");
  log->info("Starting hourly checkin thread");
  while (true) {
    auto wait = wait_until_next_hour(clock.now());
    if (stop_on(clock.wait(receiver, wait), "hourly checkin thread")) break;
    auto active = services.is_user_active(host);
    // The error case comes first because *active may be read only when a value is present. A
    // skipped or failed hour is not made up; the next attempt is at the next full hour.
    if (!active) {
      log->error("Error getting AFK status: {}", active.error().text());
    } else if (*active == Activity::kUndetermined) {
      log->warn("Can't determine AFK status, skipping hourly checkin");
    } else if (*active == Activity::kNotActive) {
      log->info("User is AFK, skipping hourly checkin");
    } else {
      log->info("User is active, sending hourly checkin");
      auto sent = services.send_checkin("Hourly summary");
      if (!sent) log->error("Failed to send hourly checkin: {}", sent.error().text());
    }
  }
  log->info("Hourly checkin thread stopped");
}

void new_day_thread(ShutdownReceiver receiver, const std::string& host, bool productivity_score,
                    const NotifierServices& services, Clock& clock) {
  auto log = platform::logger("zv_notify");
  log->info("Starting new day notification thread");
  // Starting with the service day in progress means that a launch in the middle of a day brings no
  // greeting for it.
  std::chrono::year_month_day last_greeted = service_date(clock.now());
  log->info("Starting new day detection with local timezone: {}",
            local_text(clock.now(), "%Y-%m-%d %H:%M:%S %z"));
  while (true) {
    Instant now = clock.now();
    std::chrono::year_month_day day = service_date(now);
    log->debug("Checking new day: current local time = {}, day = {}",
               local_text(now, "%Y-%m-%d %H:%M:%S %z"), date_text(day));
    // Activity is queried only while the current day has not been greeted. If the user is away or
    // the query fails, last_greeted stays as it is and the next poll tries again.
    if (day != last_greeted) {
      auto active = services.is_user_active(host);
      if (!active) {
        log->error("Error getting AFK status: {}", active.error().text());
      } else if (*active == Activity::kUndetermined) {
        log->warn("Can't determine AFK status, skipping new day check");
      } else if (*active == Activity::kNotActive) {
        log->debug("User is AFK, not sending new day notification yet");
      } else {
        log->info("New day, sending notification");
        auto queued = services.queue_notification(
            "New day", fmt::format("It is {}, {}", weekday_name(day), date_text(day)));
        if (!queued) log->error("Failed to send new day notification: {}", queued.error().text());
        if (productivity_score) {
          // This sleep does not take the receiver, so a stop sent meanwhile is acted on at the
          // wait below.
          clock.sleep(5s);
          auto score = services.send_productivity_score();
          if (!score)
            log->warn("Failed to send yesterday's productivity score: {}", score.error().text());
        }
        // Set even if queueing or the score failed, so a service day gets one attempt once the
        // user is active.
        last_greeted = day;
      }
    }
    log->debug("Using 5-minute polling for new day detection");
    log->debug("New day thread sleeping for 5 minutes until next check");
    if (stop_on(clock.wait(receiver, 300s), "new day notification thread")) break;
  }
  log->info("New day notification thread stopped");
}

void server_monitor_thread(ShutdownReceiver receiver, const NotifierServices& services,
                           Clock& clock) {
  auto log = platform::logger("zv_notify");
  log->info("Starting server monitor thread");
  // Starting as available means a server that is down at launch is reported on the first check,
  // while one that is up is not announced.
  bool available = true;
  while (true) {
    bool reachable = services.server_reachable();
    if (available && !reachable) {
      log->warn("Server went offline");
      auto queued = services.queue_notification("Server Unavailable",
                                                "Zorvek server is down. Data may not be saved!");
      if (!queued) {
        log->error("Failed to send server unavailable notification: {}", queued.error().text());
      }
      // Changes whether or not the notification could be queued, so an outage is reported once and
      // not every 10 seconds.
      available = false;
    } else if (!available && reachable) {
      log->info("Server is back online");
      auto queued =
          services.queue_notification("Server Available", "Zorvek server is back online.");
      if (!queued)
        log->error("Failed to send server available notification: {}", queued.error().text());
      available = true;
    }
    if (stop_on(clock.wait(receiver, 10s), "server monitor thread")) break;
  }
  log->info("Server monitor thread stopped");
}

void delayed_score_thread(bool productivity_score, const NotifierServices& services, Clock& clock) {
  // The sleep precedes the flag test, so the thread lasts five seconds even when no score is
  // wanted.
  clock.sleep(5s);
  if (!productivity_score) return;
  auto score = services.send_productivity_score();
  if (!score) {
    platform::logger("zv_notify")
        ->warn("Failed to send yesterday's productivity score: {}", score.error().text());
  }
}

}  // namespace zv::notify
