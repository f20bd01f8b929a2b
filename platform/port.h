// Free TCP ports on 127.0.0.1. Whether a given port is free is asked the way the server binds it
// (SO_REUSEADDR), so that the answer matches what the server will find.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <system_error>

#include "platform/tcp_probe.h"

namespace zv::platform {

// True when a listening socket could be opened on 127.0.0.1:`port` (it is closed at once), false
// when the address is in use, or the system's error for any other failure.
std::expected<bool, std::error_code> loopback_port_free(uint16_t port);

// A port of 127.0.0.1 that the system handed out as free a moment ago (someone may take it before
// it is used), or the system's error.
std::expected<uint16_t, std::error_code> free_loopback_port();

// A socket listening on 127.0.0.1:`port` (0: a port the system picks) with room for `backlog`
// waiting connections, and the port it has; close-on-exec, like every descriptor of this layer.
// The caller closes `fd` (close_file of files.h).
struct LoopbackListening {
  int fd = -1;
  uint16_t port = 0;
};
std::expected<LoopbackListening, std::error_code> listen_on_loopback(uint16_t port, int backlog);

// listen_on_loopback on the IPv4 or IPv6 address text `address` ("::1"); an address that is no IP
// address text is std::errc::invalid_argument.
std::expected<LoopbackListening, std::error_code> listen_on_ip(std::string_view address,
                                                               uint16_t port, int backlog);
// The same on a socket address already made (its port included).
std::expected<LoopbackListening, std::error_code> listen_on_address(const SocketAddress& address,
                                                                    int backlog);

// A new socket of `family`, `type` and `protocol` (as socket(2) takes them), close-on-exec, or
// the system's error; for libraries that let the program make their sockets.
std::expected<int, std::error_code> new_socket(int family, int type, int protocol);

// The next connection waiting on the listening socket `listen_fd`, as a close-on-exec descriptor
// that the caller owns; std::errc::resource_unavailable_try_again when none waits (a non-blocking
// socket), else the system's error.
std::expected<int, std::error_code> accept_connection(int listen_fd);

// Whether a socket asking to share (SO_REUSEPORT) can bind 127.0.0.1:`port` beside whatever holds
// it; the socket is closed at once. The system's error for anything but a refused address.
std::expected<bool, std::error_code> loopback_port_shareable(uint16_t port);

// A blocking TCP connection to 127.0.0.1:`port`, or the system's error. The caller closes it
// (close_file of files.h).
std::expected<int, std::error_code> connect_to_loopback(uint16_t port);

}  // namespace zv::platform
