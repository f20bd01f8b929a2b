// Options of an open socket, by the names this program needs, and a look at its peer.
#pragma once

#include <expected>
#include <system_error>

namespace zv::platform {

enum class SocketOption {
  kReuseAddress,      // value: 0 or 1
  kReusePort,         // value: 0 or 1
  kNoDelay,           // TCP: send small writes at once; value: 0 or 1
  kReceiveBuffer,     // value: bytes
  kReceiveTimeoutMs,  // a blocking receive gives up after value milliseconds (0: never)
  kSendTimeoutMs,     // a blocking send gives up after value milliseconds (0: never)
};

// Sets `option` of the socket `fd` to `value`; the system's error when it refuses.
std::expected<void, std::error_code> set_socket_option(int fd, SocketOption option, int value);

// What a connected socket shows without waiting or taking any bytes: the peer has closed or
// reset it, nothing is pending, or bytes are waiting to be read.
enum class PeerState { kGone, kQuiet, kSent };
PeerState peek_peer(int fd);

}  // namespace zv::platform
