// Whether a TCP port on 127.0.0.1 is free, asked the way the server binds it (SO_REUSEADDR), so
// that the answer matches what the server will find.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

namespace zv::platform {

// True when a listening socket could be opened on 127.0.0.1:`port` (it is closed at once), false
// when the address is in use, or the system's error for any other failure.
std::expected<bool, std::error_code> loopback_port_free(uint16_t port);

}  // namespace zv::platform
