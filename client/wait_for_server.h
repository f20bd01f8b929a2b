// Waiting until a server accepts TCP connections, without sending it anything.
//
// The host (brackets of an IPv6 address removed) is resolved once: an IP address gives itself, a
// name goes to the system's resolver on a thread of its own so the limit can end the wait while it
// works. Then every address is tried in order, each attempt allowed the current delay; after each
// round the wait pauses for the delay and doubles it, starting from `first_delay`. The overall
// limit covers everything and ends whatever step is in progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "client/client_error.h"

namespace zv::client {

struct WaitLimits {
  std::chrono::milliseconds overall{10'000};
  std::chrono::milliseconds first_delay{100};
};

// Errors, `kLocal`: "Missing server hostname" (empty host), the resolver's error text, "Unable to
// resolve baseurl into socket address", "Local server HOST:PORT not running after N seconds of
// retrying".
std::expected<void, ClientError> wait_for_server(std::string_view url_host, uint16_t port,
                                                 const WaitLimits& limits = {});

}  // namespace zv::client
