// The notification queue and its display. Producers on any thread queue notifications; one
// worker shows them in arrival order, successive displays at least one second apart. Showing is
// one JSON line on standard output when OUTPUT_ONLY is set, a desktop notification otherwise.
// Without a running queue (the check-in subcommands) a notification is shown at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "notify/notify_error.h"
#include "notify/shutdown.h"

namespace zv::notify {

struct QueuedNotification {
  std::string title;
  std::string message;
  std::optional<std::string> sender;
};

// Unbounded, many producers, one consumer (the worker).
class NotificationQueue {
 public:
  // Fails with "sending on a disconnected channel" once the worker has ended.
  std::expected<void, NotifyError> send(QueuedNotification item);
  // The number of items waiting.
  size_t len() const;

  // Worker side: the next item, or none when `shutdown` asked to stop (or is disconnected).
  std::optional<QueuedNotification> next(ShutdownReceiver& shutdown);
  // The worker has ended: later sends fail.
  void close_receiver();
  void wake();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<QueuedNotification> items_;
  bool receiver_alive_ = true;
};

void set_output_only(bool on);
bool output_only();

// NOTIFICATION_SENDER: set once; the second set fails with "notification channel already
// initialized".
std::expected<void, NotifyError> set_notification_sender(std::shared_ptr<NotificationQueue> queue);
NotificationQueue* notification_sender();

// Queues a notification without sender; shows it at once when no queue runs or the queue is
// closed.
std::expected<void, NotifyError> queue_notification(const std::string& title,
                                                    const std::string& message);

// Shows one notification in the form OUTPUT_ONLY selects.
std::expected<void, NotifyError> show_notification(const std::string& title,
                                                   const std::string& message,
                                                   const std::optional<std::string>& sender);

// The compact JSON line (with its line feed) of a notification shown at `time`.
std::string notification_line(const std::string& title, const std::string& message,
                              const std::optional<std::string>& sender,
                              std::chrono::system_clock::time_point time);
// RFC 3339 in UTC with 0, 3, 6 or 9 fraction digits and "+00:00".
std::string notification_timestamp(std::chrono::system_clock::time_point time);

// Writes `text` to standard output in one write under the standard-output lock, then flushes.
std::expected<void, NotifyError> write_stdout(const std::string& text);

// Shows what `display` is given; the tests replace it.
using DisplayFunction = std::expected<void, NotifyError> (*)(const std::string& title,
                                                             const std::string& message,
                                                             const std::optional<std::string>&);
void notification_worker(NotificationQueue& queue, ShutdownReceiver shutdown,
                         DisplayFunction display = &show_notification);

}  // namespace zv::notify
