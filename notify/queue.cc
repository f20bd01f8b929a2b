/*
 * Carries notifications from producing threads to one worker, which paces and shows them.
 * Producers go through queue_notification, which falls back to showing directly when there is no
 * open queue; the worker takes items with next and hands them to its display function. The queue's
 * mutex guards both the items and the flag that says the worker still runs. A stop request comes
 * through a separate shutdown channel, whose change hook calls wake so that a worker asleep on the
 * queue notices it.
 */
#include "notify/queue.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "models/json.h"
#include "platform/desktop_notification.h"
#include "platform/log.h"
#include "platform/set_once.h"
#include "platform/text.h"

namespace zv::notify {
namespace {

std::atomic<bool> g_output_only{false};
platform::SetOnce<std::shared_ptr<NotificationQueue>> g_sender;
// Held over both write and flush, so output from two threads calling write_stdout does not mix.
std::mutex g_stdout_mutex;

}  // namespace

std::expected<void, NotifyError> NotificationQueue::send(QueuedNotification item) {
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock as the push: close_receiver cannot run in between and leave an
    // accepted item in a dead queue.
    if (!receiver_alive_) return std::unexpected(std::string("sending on a disconnected channel"));
    items_.push_back(std::move(item));
  }
  cv_.notify_one();
  return {};
}

size_t NotificationQueue::len() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

// Takes the channel's lock while holding mutex_. This order is possible because the channel calls
// its hook, and so wake, only after releasing its own lock. Items still queued when the stop is
// seen are not returned.
std::optional<QueuedNotification> NotificationQueue::next(ShutdownReceiver& shutdown) {
  std::unique_lock lock(mutex_);
  while (true) {
    // Either may be taken first when both are ready; the stop request wins here.
    if (shutdown.try_recv() != Recv::kTimeout) return std::nullopt;
    if (!items_.empty()) {
      QueuedNotification item = std::move(items_.front());
      items_.pop_front();
      return item;
    }
    cv_.wait(lock);
  }
}

// Items still waiting are dropped without being shown.
void NotificationQueue::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_alive_ = false;
  items_.clear();
}

// The empty locked block matters: next tests for a stop while holding mutex_ and gives it up only
// inside wait. Without the lock, the notify could fall between that test and the wait, and the
// worker would sleep on.
void NotificationQueue::wake() {
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

void set_output_only(bool on) { g_output_only.store(on); }
bool output_only() { return g_output_only.load(); }

std::expected<void, NotifyError> set_notification_sender(std::shared_ptr<NotificationQueue> queue) {
  if (!g_sender.set(std::move(queue))) {
    return std::unexpected(std::string("notification channel already initialized"));
  }
  return {};
}

NotificationQueue* notification_sender() {
  const std::shared_ptr<NotificationQueue>* sender = g_sender.get();
  return sender ? sender->get() : nullptr;
}

std::expected<void, NotifyError> queue_notification(const std::string& title,
                                                    const std::string& message) {
  NotificationQueue* queue = notification_sender();
  if (queue == nullptr) return show_notification(title, message, std::nullopt);
  auto sent = queue->send({title, message, std::nullopt});
  if (sent) return {};
  platform::logger("zv_notify")
      ->error("Failed to send notification to queue: {}", sent.error().text());
  // The queue got copies of both strings, so they are still whole here and the notification is
  // shown on the caller's thread instead.
  return show_notification(title, message, std::nullopt);
}

std::string notification_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  // Division cuts toward zero, so times before 1970 give a negative fraction. For -1.5 s, secs is
  // -1 and frac -500000000; this turns them into -2 and 500000000.
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    // Picks the shortest group of three digits that loses nothing: 120000000 ns becomes ".120",
    // 123456000 becomes ".123456".
    if (frac % 1000000 == 0) {
      out += fmt::format(".{:03}", frac / 1000000);
    } else if (frac % 1000 == 0) {
      out += fmt::format(".{:06}", frac / 1000);
    } else {
      out += fmt::format(".{:09}", frac);
    }
  }
  out += "+00:00";
  return out;
}

std::string notification_line(const std::string& title, const std::string& message,
                              const std::optional<std::string>& sender,
                              std::chrono::system_clock::time_point time) {
  std::string out = "{\"app\":\"Zorvek\",\"message\":";
  models::write_json_string(out, message);
  // An absent sender leaves the key out, while an empty one is still written as "".
  if (sender) {
    out += ",\"sender\":";
    models::write_json_string(out, *sender);
  }
  out += ",\"timestamp\":";
  models::write_json_string(out, notification_timestamp(time));
  out += ",\"title\":";
  models::write_json_string(out, title);
  out += "}\n";
  return out;
}

std::expected<void, NotifyError> write_stdout(const std::string& text) {
  std::lock_guard lock(g_stdout_mutex);
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    // The stream's error mark stays set until cleared, so it is removed here to keep this failure
    // out of later calls.
    std::clearerr(stdout);
    return std::unexpected(std::string("failed to write whole buffer"));
  }
  if (std::fflush(stdout) != 0) {
    std::clearerr(stdout);
    return std::unexpected(std::string("failed to flush standard output"));
  }
  return {};
}

std::expected<void, NotifyError> show_notification(const std::string& title,
                                                   const std::string& message,
                                                   const std::optional<std::string>& sender) {
  if (output_only()) {
    return write_stdout(
        notification_line(title, message, sender, std::chrono::system_clock::now()));
  }
  auto log = platform::logger("zv_notify");
  // Outside text goes to the log with its control characters escaped, so it cannot forge lines.
  std::string quoted = models::json_to_string(models::Json(title + "\n" + message));
  if (sender) {
    log->info("Showing (sender: {}): {}", platform::printable_text(*sender), quoted);
  } else {
    log->info("Showing: {}", quoted);
  }
  // The desktop form has no field for the sender, so it joins the title: "Build" from "ci" becomes
  // "Build (ci)".
  std::string summary = sender ? fmt::format("{} ({})", title, *sender) : title;
  auto shown = platform::show_desktop_notification(summary, message, "Zorvek", 5000);
  if (!shown) return std::unexpected(NotifyError(shown.error().text()));
  return {};
}

void notification_worker(NotificationQueue& queue, ShutdownReceiver shutdown,
                         DisplayFunction display) {
  using clock = std::chrono::steady_clock;
  auto log = platform::logger("zv_notify");
  log->info("Starting notification worker thread");
  shutdown.set_on_change([&queue] { queue.wake(); });
  // Starting one second in the past lets the first notification appear without a wait.
  clock::time_point last = clock::now() - std::chrono::seconds(1);
  while (std::optional<QueuedNotification> item = queue.next(shutdown)) {
    // One second at least between two displays, counted from when the last one was really shown
    // (a late wake-up must not shorten the next gap).
    clock::time_point next = last + std::chrono::seconds(1);
    // A stop request does not cut this sleep short: the item already taken is still displayed, and
    // the stop is seen at the following next.
    if (clock::now() < next) std::this_thread::sleep_until(next);
    last = clock::now();
    auto shown = display(item->title, item->message, item->sender);
    // A failed display is logged and not tried again; it still counts for the one-second gap.
    if (!shown) log->error("Error displaying notification: {}", shown.error().text());
  }
  log->info("Shutdown signal received, stopping notification worker thread");
  log->info("Notification worker thread stopped");
  shutdown.set_on_change(nullptr);
  queue.close_receiver();
}

}  // namespace zv::notify
