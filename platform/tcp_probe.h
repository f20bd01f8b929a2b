// Whether a TCP port accepts connections: resolving a host to socket addresses and one bounded
// connection attempt. Used to wait for a server to come up without sending it anything.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_text.h"

namespace zv::platform {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// An IPv4 or IPv6 address text (no brackets) with `port`; nothing for any other text.
std::optional<SocketAddress> ip_socket_address(std::string_view host, uint16_t port);

// The TCP addresses of `host` and `port` in the resolver's order. Blocks while the system
// resolver works; its failure is the resolver's error text.
std::expected<std::vector<SocketAddress>, PlatformError> resolve_tcp(const std::string& host,
                                                                     uint16_t port);

// Opens a TCP connection to `address` and closes it at once. False when the connection is
// refused or fails, or has not opened within `limit`.
bool tcp_connects(const SocketAddress& address, std::chrono::milliseconds limit);

}  // namespace zv::platform
