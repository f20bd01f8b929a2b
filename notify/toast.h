// Desktop notifications through the freedesktop notification service on the session bus.
#pragma once

#include <expected>
#include <string>

#include "notify/notify_error.h"

namespace zv::notify {

// Shows a notification of `app_name` for `timeout_ms`. A body is escaped when the server says it
// reads markup, so outside text shows as written.
std::expected<void, NotifyError> show_toast(const std::string& summary, const std::string& body,
                                            const std::string& app_name, int timeout_ms);

}  // namespace zv::notify
