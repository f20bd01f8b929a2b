// Threshold alerts: for each configured alert, the time spent today in its category is asked of
// the server when one of its thresholds can have been reached, and the largest threshold reached
// since the last one is announced ("Time spent" for a limit, "Goal reached!" for a goal). The
// first pass after start only records what today's time has already passed. When the service day
// changes, every alert is armed again from zero.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "notify/category_times.h"
#include "notify/clock.h"
#include "notify/config.h"
#include "notify/notify_error.h"
#include "notify/shutdown.h"

namespace zv::notify {

struct AlertState {
  std::string category;
  std::string label;
  std::vector<std::chrono::seconds> thresholds;
  std::chrono::seconds last_fired{0};
  std::chrono::seconds time_spent{0};
  Instant last_refresh{};
  bool positive = false;
};

struct AlertServices {
  // Today's category time map at detail 2.
  std::function<std::expected<CategoryTimeMap, NotifyError>()> category_times;
  std::function<std::expected<void, NotifyError>(const std::string& title,
                                                 const std::string& message)>
      queue_notification;
};

AlertServices service_alerts();

// The state of one alert; marks whose seconds leave the duration range are skipped with one
// warning.
AlertState alert_state(const AlertConfig& alert);

std::vector<std::chrono::seconds> pending_thresholds(const AlertState& state);
// The instant after which the next refresh is due.
Instant next_refresh(const AlertState& state);
void update_alert_time(AlertState& state, Instant now, const AlertServices& services);
void fire_alert(AlertState& state, bool silent, const AlertServices& services);

void threshold_alerts_monitor(ShutdownReceiver receiver, const std::vector<AlertConfig>& alerts,
                              const AlertServices& services, Clock& clock = real_clock());

}  // namespace zv::notify
