// The periodic notifiers of the service: the hourly check-in, the new-day greeting, the server
// monitor and the delayed productivity score. Each thread body takes what it asks of the rest of
// the service as one record, so that its timetable can be run against stand-ins.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "notify/activity.h"
#include "notify/clock.h"
#include "notify/notify_error.h"
#include "notify/shutdown.h"

namespace zv::notify {

struct NotifierServices {
  std::function<std::expected<Activity, NotifyError>(const std::string& host)> is_user_active;
  // A check-in of the current day under a title.
  std::function<std::expected<void, NotifyError>(const std::string& title)> send_checkin;
  std::function<std::expected<void, NotifyError>()> send_productivity_score;
  std::function<std::expected<void, NotifyError>(const std::string& title,
                                                 const std::string& message)>
      queue_notification;
  // Whether the local server answers.
  std::function<bool()> server_reachable;
};

// The services of the running program: the shared client and the notification queue.
NotifierServices service_notifiers();

void hourly_checkin_thread(ShutdownReceiver receiver, const std::string& host,
                           const NotifierServices& services, Clock& clock = real_clock());
void new_day_thread(ShutdownReceiver receiver, const std::string& host, bool productivity_score,
                    const NotifierServices& services, Clock& clock = real_clock());
void server_monitor_thread(ShutdownReceiver receiver, const NotifierServices& services,
                           Clock& clock = real_clock());
void delayed_score_thread(bool productivity_score, const NotifierServices& services,
                          Clock& clock = real_clock());

}  // namespace zv::notify
