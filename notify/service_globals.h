// The process-wide values every part of the notification service reads: the one client of the
// local server (ZV_CLIENT) and this machine's host name (HOSTNAME). Each is set once, at start,
// before any other thread runs, and never replaced; a reader finds them unset only before that.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "client/notify_client.h"
#include "notify/notify_error.h"

namespace zv::notify {

using ZvClient = client::notify::ZvClient;

// Stores the client; false (and the client dropped) when one is already set.
bool set_zv_client(ZvClient client);
// The client, or null while unset.
const ZvClient* zv_client();

// Stores the host name; false when one is already set.
bool set_hostname(std::string hostname);
// The host name, or null while unset.
const std::string* hostname();

// Where a finished notification goes: the service's queue, or the display at once. Fails with the
// queue's error text.
using NotificationSink = std::function<std::expected<void, NotifyError>(
    const std::string& title, const std::string& message)>;

}  // namespace zv::notify
