// Desktop notifications through the freedesktop notification service on the session bus.
//
// The notification library (libnotify, and with it GLib) is loaded when the first notification
// is shown, not at program start: a process that never shows one never maps it, which keeps a
// service that only prints its notifications small.
#pragma once

#include <expected>
#include <string>

#include "platform/error_text.h"

namespace zv::platform {

// Shows a notification of `app_name` for `timeout_ms`. A body is escaped when the server says it
// reads markup, so outside text shows as written. Errors: the library cannot be loaded, the
// service cannot be initialised, or the server refused or could not be reached.
std::expected<void, PlatformError> show_desktop_notification(const std::string& summary,
                                                           const std::string& body,
                                                           const std::string& app_name,
                                                           int timeout_ms);

}  // namespace zv::platform
