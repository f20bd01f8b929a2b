/*
 * Brings up the service in a fixed order and then runs the threshold alerts on the calling thread
 * until they stop. Termination signals are blocked first so that later threads inherit that; the
 * queue is registered and its worker started before anything sends. Each stoppable loop owns the
 * receiver of its own shutdown channel, and the interrupt thread holds a sender for each of them.
 * The other threads are detached, so what they use is moved, copied or shared into them.
 */
#include "notify/service.h"

#include <atomic>
#include <thread>
#include <vector>

#include "models/datetime.h"
#include "models/duration.h"
#include "notify/alerts.h"
#include "notify/category_times.h"
#include "notify/checkin.h"
#include "notify/notifiers.h"
#include "notify/queue.h"
#include "platform/log.h"
#include "platform/signals.h"
#include "platform/thread.h"

namespace zv::notify {
namespace {

using namespace std::chrono_literals;

std::atomic<bool> g_handler_installed{false};

// The interrupt thread: each SIGINT or SIGTERM broadcasts one stop message to every loop.
std::expected<void, NotifyError> install_interrupt_handler(std::vector<ShutdownSender> senders) {
  // The exchange tests and sets in one step, so of two callers only one can go on.
  if (g_handler_installed.exchange(true)) {
    return std::unexpected(std::string("a handler is already installed"));
  }
  if (auto started =
          platform::start_detached_thread("zv_notify",
                                          [senders = std::move(senders)]() mutable {
                                            while (true) {
                                              platform::wait_for_termination_signal();
                                              platform::logger("zv_notify")
                                                  ->info(
                                                      "Received interrupt signal (Ctrl+C/SIGTERM), "
                                                      "initiating graceful shutdown...");
                                              // The result is ignored on purpose: a repeated
                                              // signal finds a message still waiting or a loop
                                              // already gone, and neither needs action. This
                                              // thread does not end, so its senders keep the
                                              // channels connected and the loops stop by message.
                                              for (ShutdownSender& s : senders) s.try_send();
                                            }
                                          });
      !started) {
    return std::unexpected(started.error().text());
  }
  return {};
}

void send_separate_checkins() {
  auto log = platform::logger("zv_notify");
  const NotificationSink sink = [](const std::string& t, const std::string& m) {
    return queue_notification(t, m);
  };
  // A plain 86400 seconds back from now, whatever the length of the local day.
  auto yesterday =
      models::datetime_sub(models::datetime_now(), models::duration_from_seconds(86400));
  if (auto r = send_checkin("Time yesterday", yesterday, sink); !r) {
    log->warn("Failed to send yesterday checkin: {} (continuing anyway)", r.error().text());
  }
  // Tried even when yesterday's check-in failed; each failure is only logged.
  if (auto r = send_checkin("Time today", std::nullopt, sink); !r) {
    log->warn("Failed to send initial checkin: {} (continuing anyway)", r.error().text());
  }
}

// Both check-ins in one write, so no other notification line comes between them.
bool send_batched_checkins() {
  std::string buffer;
  const auto append =
      [&](const std::string& title,
          std::optional<models::DateTime> reference) -> std::expected<void, NotifyError> {
    auto map = category_times(reference, 1);
    // The buffer is written only at the end, so an error here for today also discards the line
    // already made for yesterday.
    if (!map) return std::unexpected(map.error());
    auto entries = checkin_entries(*map);
    // A day without entries counts as success and adds no line; with two such days the final write
    // has nothing but a flush to do.
    if (entries.empty()) return {};
    buffer += notification_line(title, checkin_body(entries), std::nullopt,
                                std::chrono::system_clock::now());
    return {};
  };
  auto ok = append("Time yesterday", models::datetime_sub(models::datetime_now(),
                                                          models::duration_from_seconds(86400)));
  if (ok) ok = append("Time today", std::nullopt);
  // Goes straight to standard output, past the queue and its one-second spacing.
  if (ok) ok = write_stdout(buffer);
  if (!ok) {
    platform::logger("zv_notify")
        ->warn("Failed to send initial checkins: {} (continuing anyway)", ok.error().text());
    return false;
  }
  return true;
}

}  // namespace

std::expected<void, NotifyError> start_service(std::string host, NotificationConfig config,
                                               const IntakeServerFactory& intake) {
  auto log = platform::logger("zv_notify");
  log->info("Starting notification service...");
  // Every thread started from here on leaves SIGINT and SIGTERM to the interrupt thread.
  platform::block_termination_signals();
  // Shared between the global sender cell and the worker's closure, so the queue lives as long as
  // the detached worker does.
  auto queue = std::make_shared<NotificationQueue>();
  // A second call of start_service ends here, before it has started a thread.
  if (auto set = set_notification_sender(queue); !set) return set;

  auto [worker_tx, worker_rx] = shutdown_channel();
  if (auto started = platform::start_detached_thread("zv_notify",
                                                     [queue, rx = std::move(worker_rx)]() mutable {
                                                       notification_worker(*queue, std::move(rx));
                                                     });
      !started) {
    return std::unexpected(started.error().text());
  }

  // The channels are made whether or not their loop is enabled. The receiver of a disabled loop
  // stays in this function, where a stop message is simply left unread.
  auto [alerts_tx, alerts_rx] = shutdown_channel();
  auto [hourly_tx, hourly_rx] = shutdown_channel();
  auto [new_day_tx, new_day_rx] = shutdown_channel();
  auto [monitor_tx, monitor_rx] = shutdown_channel();
  auto [http_tx, http_rx] = shutdown_channel();

  // This can be a plain local because the monitor that uses it runs on this thread.
  AlertServices alert_services = service_alerts();
  auto installed =
      install_interrupt_handler({alerts_tx, hourly_tx, new_day_tx, monitor_tx, http_tx, worker_tx});
  if (!installed) {
    log->warn("Failed to setup signal handler: {}. Continuing without graceful shutdown support.",
              installed.error().text());
    // In this case only the alerts and the queue's worker run: no check-ins, periodic notifiers or
    // HTTP intake. This function still holds its own senders, so the channels do not count as
    // disconnected although the handler's copies are gone.
    threshold_alerts_monitor(std::move(alerts_rx), config.alerts, alert_services);
    return {};
  }
  log->debug("Signal handler installed successfully");

  log->info("Sending initial checkins (batched)");
  // Only a failed batch clears this and leaves out the delayed score; failures of the separate
  // check-ins do not.
  bool start_score = true;
  if (output_only()) {
    start_score = send_batched_checkins();
  } else {
    send_separate_checkins();
  }
  // The notifier threads outlive this function (none is joined), so they own their services.
  auto services = std::make_shared<NotifierServices>(service_notifiers());
  if (start_score) {
    // This thread gets no receiver, so the stop broadcast does not reach it.
    if (auto started = platform::start_detached_thread(
            "zv_notify",
            [services, on = config.productivity_score] { delayed_score_thread(on, *services); });
        !started) {
      return std::unexpected(started.error().text());
    }
  }
  if (config.hourly_checkins) {
    // A receiver can be moved but not copied, so it is moved into the closure and out again to the
    // loop. That is why the closure is mutable and good for one run.
    if (auto started =
            platform::start_detached_thread("zv_notify",
                                            [services, host, rx = std::move(hourly_rx)]() mutable {
                                              hourly_checkin_thread(std::move(rx), host, *services);
                                            });
        !started) {
      return std::unexpected(started.error().text());
    }
  } else {
    log->info("Hourly checkins disabled in configuration");
  }
  if (config.new_day_greetings) {
    if (auto started = platform::start_detached_thread(
            "zv_notify",
            [services, host, on = config.productivity_score, rx = std::move(new_day_rx)]() mutable {
              new_day_thread(std::move(rx), host, on, *services);
            });
        !started) {
      return std::unexpected(started.error().text());
    }
  } else {
    log->info("New day greetings disabled in configuration");
  }
  if (config.server_monitoring) {
    if (auto started =
            platform::start_detached_thread("zv_notify",
                                            [services, rx = std::move(monitor_rx)]() mutable {
                                              server_monitor_thread(std::move(rx), *services);
                                            });
        !started) {
      return std::unexpected(started.error().text());
    }
  } else {
    log->info("Server monitoring disabled in configuration");
  }
  // Port 0 means no HTTP intake.
  if (config.http_port != 0) {
    if (auto started = platform::start_detached_thread(
            "zv_notify",
            [port = config.http_port, intake, rx = std::move(http_rx)]() mutable {
              http_server_thread(port, std::move(rx), intake);
            });
        !started) {
      return std::unexpected(started.error().text());
    }
  } else {
    // The number is only an example for the log text; nothing is opened here.
    log->info("HTTP notification server disabled (set http_port = {} in config to enable)", 5667);
  }

  // Holds the calling thread until the alerts loop has seen its stop message.
  threshold_alerts_monitor(std::move(alerts_rx), config.alerts, alert_services);
  // No thread is joined, so this short pause gives the others a chance to see their stop message
  // and finish. It is no guarantee: a worker inside its one-second gap can take longer.
  std::this_thread::sleep_for(100ms);
  log->info("Shutdown complete");
  return {};
}

}  // namespace zv::notify
