// The long-running notification service: the queue and its worker, the interrupt handler that
// signals every loop to stop, the initial check-ins, the periodic notifiers, the HTTP intake and,
// on the calling thread, the threshold alerts until shutdown.
#pragma once

#include <expected>
#include <string>

#include "notify/config.h"
#include "notify/intake.h"
#include "notify/notify_error.h"

namespace zv::notify {

// Blocks until SIGINT or SIGTERM (or until the process is ended when the handler cannot be set
// up). Fails only with "notification channel already initialized".
std::expected<void, NotifyError> start_service(std::string host, NotificationConfig config,
                                               const IntakeServerFactory& intake);

}  // namespace zv::notify
