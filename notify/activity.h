// The activity check: was there more than 10 seconds of not-AFK window time in the last three
// minutes? Asked of the local server with the same events query as the category times.
#pragma once

#include <expected>
#include <string>

#include "models/json.h"
#include "notify/notify_error.h"

namespace zv::notify {

enum class Activity { kActive, kNotActive, kUndetermined };

// Needs the shared client. Fails with the client's error, or "No query results".
std::expected<Activity, NotifyError> is_user_active(const std::string& host);

// The answer of one reply element: {"duration": seconds} compared with 10 seconds.
Activity activity_of_reply(const models::Json& reply);

}  // namespace zv::notify
