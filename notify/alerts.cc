/*
 * Turns the time spent per category into one-off threshold announcements. The monitor owns one
 * AlertState per alert and, about every ten seconds, runs update_alert_time and then fire_alert on
 * it. Polling is cheap because next_refresh works out the earliest moment at which a mark could be
 * reached, and the server is not asked before that. last_fired is what keeps a mark from being
 * announced twice; it returns to zero when the service day changes.
 */
#include "notify/alerts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "notify/queue.h"
#include "platform/log.h"

namespace zv::notify {
namespace {

using std::chrono::seconds;

// Durations are held to ±(2^63 − 1) milliseconds, as everywhere in the service.
constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000;
// Comes to 153,722,867,280,912. A mark up to this fits a signed 64-bit integer and can be
// multiplied by 60 without passing kMaxSeconds.
constexpr uint64_t kMaxMinutes = static_cast<uint64_t>(kMaxSeconds) / 60;

std::string text_of(seconds s) { return format_duration(s.count()); }

}  // namespace

AlertServices service_alerts() {
  AlertServices s;
  s.category_times = [] { return category_times(std::nullopt, 2); };
  s.queue_notification = [](const std::string& title, const std::string& message) {
    return queue_notification(title, message);
  };
  return s;
}

// last_refresh keeps its default, the clock's epoch, so with marks of ordinary size the first
// update_alert_time finds the refresh long overdue and asks at once.
AlertState alert_state(const AlertConfig& alert) {
  AlertState state;
  state.category = alert.category;
  state.label = alert.label.value_or(alert.category);
  state.positive = alert.positive;
  bool warned = false;
  for (uint64_t mark : alert.thresholds_minutes) {
    if (mark > kMaxMinutes) {
      if (!warned) {
        platform::logger("zv_notify")
            ->warn("Alert for {}: threshold of {} minutes is out of range and skipped",
                   alert.category, mark);
        warned = true;
      }
      continue;
    }
    state.thresholds.push_back(seconds(static_cast<int64_t>(mark) * 60));
  }
  return state;
}

// Keeps the configured order and any duplicates, so callers sort or search for the minimum
// themselves. The comparison is strict: a mark of 0 is never pending, and with 60 minutes fired,
// marks of 30, 60 and 120 leave just 120.
std::vector<seconds> pending_thresholds(const AlertState& state) {
  std::vector<seconds> out;
  for (seconds t : state.thresholds) {
    if (t > state.last_fired) out.push_back(t);
  }
  return out;
}

Instant next_refresh(const AlertState& state) {
  std::vector<seconds> pending = pending_thresholds(state);
  if (!pending.empty()) {
    // Time spent grows no faster than the clock. With 70 minutes spent and 120 the next mark,
    // nothing can fire for another 50 minutes. A mark already passed gives a negative wait, held
    // at zero below.
    seconds wait = *std::min_element(pending.begin(), pending.end()) - state.time_spent;
    return state.last_refresh + std::max(wait, seconds(0));
  }
  // Nothing can fire before the next day: its smallest threshold, counted from 04:00.
  seconds smallest(0);
  if (!state.thresholds.empty()) {
    smallest = *std::min_element(state.thresholds.begin(), state.thresholds.end());
  }
  Instant midnight = next_local_midnight(state.last_refresh);
  // Far-off instants saturate instead of wrapping.
  auto room = Instant::max() - midnight;
  // Without thresholds `smallest` is 0 and the refresh falls at 04:00; with a smallest mark of 15
  // minutes it falls at 04:15.
  auto ahead = std::chrono::duration_cast<Instant::duration>(smallest + std::chrono::hours(4));
  return ahead >= room ? Instant::max() : midnight + ahead;
}

// The due instant itself is still too early; `now` must be later. A failed query or a category
// absent from the map keeps the old time_spent, but last_refresh moves on regardless, so the next
// try waits for a newly computed due time instead of the next poll.
void update_alert_time(AlertState& state, Instant now, const AlertServices& services) {
  if (now <= next_refresh(state)) return;
  auto map = services.category_times();
  if (!map) {
    platform::logger("zv_notify")
        ->error("Error getting time for {}: {}", state.category, map.error().text());
  } else if (auto it = map->find(state.category); it != map->end()) {
    double value = it->second;
    // Written as a negation so that NaN lands here too, along with zero and negative values.
    if (!(value > 0)) {
      state.time_spent = seconds(0);
    } else if (value >= static_cast<double>(kMaxSeconds)) {
      // Converting a double outside the integer's range is undefined, so large values and infinity
      // stop at the limit before the cast below, which drops the fraction.
      state.time_spent = seconds(kMaxSeconds);
    } else {
      state.time_spent = seconds(static_cast<int64_t>(value));
    }
  }
  state.last_refresh = now;
}

void fire_alert(AlertState& state, bool silent, const AlertServices& services) {
  std::vector<seconds> pending = pending_thresholds(state);
  // Largest first, so the first mark not above time_spent is the highest one reached. At 70
  // minutes with marks 30, 60 and 120 this picks 60, and 30 is passed over for good that day.
  std::sort(pending.begin(), pending.end(), std::greater<>());
  auto reached = std::find_if(pending.begin(), pending.end(),
                              [&](seconds t) { return t <= state.time_spent; });
  if (reached == pending.end()) return;
  seconds threshold = *reached;
  // Recorded before the silent return and before queueing, so the silent pass uses up its marks
  // and a notification that fails to queue is not tried again.
  state.last_fired = threshold;
  if (silent) return;
  std::string threshold_text = text_of(threshold);
  std::string time_text = text_of(state.time_spent);
  std::string title = state.positive ? "Goal reached!" : "Time spent";
  // Compares the written texts, not the durations: 1 h 40 s also reads "1h", so the bracket is
  // left out, while 63 minutes gives "1h  (1h 3m)".
  std::string body = threshold_text != time_text
                         ? fmt::format("{}: {}  ({})", state.label, threshold_text, time_text)
                         : fmt::format("{}: {}", state.label, threshold_text);
  auto queued = services.queue_notification(title, body);
  if (!queued)
    platform::logger("zv_notify")->error("Failed to send notification: {}", queued.error().text());
}

void threshold_alerts_monitor(ShutdownReceiver receiver, const std::vector<AlertConfig>& alerts,
                              const AlertServices& services, Clock& clock) {
  auto log = platform::logger("zv_notify");
  log->info("Starting threshold alerts monitoring...");
  if (alerts.empty()) {
    log->info("No alerts configured, threshold monitoring disabled");
    // Waits here for the shutdown channel, so an empty configuration does not end the monitor at
    // once.
    receiver.recv();
    return;
  }
  std::vector<AlertState> states;
  for (const AlertConfig& alert : alerts) states.push_back(alert_state(alert));
  log->info("Configured {} alert(s)", states.size());
  // Taken before the first queries, so a day change while they run is noticed by the loop's first
  // comparison.
  std::chrono::year_month_day day = service_date(clock.now());
  for (AlertState& state : states) {
    update_alert_time(state, clock.now(), services);
    fire_alert(state, true, services);
  }
  while (true) {
    std::chrono::year_month_day today = service_date(clock.now());
    if (today != day) {
      // A new service day: yesterday's marks and time no longer count.
      day = today;
      // last_refresh is left alone. If it lies further back than the smallest mark, the update
      // below asks the server straight away for the new day's time.
      for (AlertState& state : states) {
        state.last_fired = seconds(0);
        state.time_spent = seconds(0);
      }
    }
    for (AlertState& state : states) {
      update_alert_time(state, clock.now(), services);
      fire_alert(state, false, services);
    }
    // The wait doubles as the poll interval, so a due refresh is noticed about ten seconds late at
    // worst, apart from the time spent in queries. A result that is neither of the two below
    // starts another pass.
    Recv r = clock.wait(receiver, std::chrono::seconds(10));
    if (r == Recv::kMessage) {
      log->info("Shutdown signal received, stopping threshold alerts monitoring");
      break;
    }
    if (r == Recv::kDisconnected) {
      log->warn("Shutdown channel disconnected, stopping threshold alerts monitoring");
      break;
    }
  }
  log->info("Threshold alerts monitoring stopped");
}

}  // namespace zv::notify
