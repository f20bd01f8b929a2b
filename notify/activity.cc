/*
 * Decides whether the user was active by having the server sum the event time of the last 180
 * seconds. is_user_active builds the query and window and sends them, then activity_of_reply
 * judges the first reply element. A failed request is an error, while a reply without a usable
 * number is the answer kUndetermined.
 */
#include "notify/activity.h"

#include "models/datetime.h"
#include "notify/events_query.h"
#include "notify/service_globals.h"
#include "platform/log.h"

namespace zv::notify {
namespace {

constexpr double kActivityThresholdSeconds = 10.0;
constexpr double kWindowSeconds = 180.0;

// Sums the variable `events`, which the query text before it has to define; the key "duration" is
// the one activity_of_reply looks up.
constexpr std::string_view kQueryTail =
    "duration = sum_durations(events);\n"
    "RETURN = {\"duration\": duration};";

}  // namespace

Activity activity_of_reply(const models::Json& reply) {
  auto log = platform::logger("zv_notify");
  if (reply.is_object()) {
    auto duration = reply.find("duration");
    if (duration && duration->is_number()) {
      double seconds = duration->get<double>();
      // Strictly greater: 10.0 seconds is not active, 10.1 is.
      bool active = seconds > kActivityThresholdSeconds;
      log->debug("Activity check: {:.1f}s in last 3 minutes (active: {})", seconds, active);
      return active ? Activity::kActive : Activity::kNotActive;
    }
  }
  log->warn("No duration in query result, can't determine activity status");
  return Activity::kUndetermined;
}

std::expected<Activity, NotifyError> is_user_active(const std::string& host) {
  const ZvClient* client = zv_client();
  if (!client) return std::unexpected(std::string("Client not initialized"));
  std::optional<std::string> pattern = always_active_pattern(spdlog::level::debug);
  auto text = host_events_query(host, pattern, kQueryTail);
  if (!text) return std::unexpected(text.error());
  models::DateTime now = models::datetime_now();
  models::TimeInterval window{
      models::datetime_sub(now, models::duration_from_seconds(kWindowSeconds)), now};
  auto reply = run_events_query(*client, host, *text, window);
  if (!reply) return std::unexpected(reply.error());
  // front() below needs at least one element.
  if (reply->empty()) return std::unexpected(std::string("No query results"));
  return activity_of_reply(reply->front());
}

}  // namespace zv::notify
