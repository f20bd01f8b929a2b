/*
 * Translates the program's option names into setsockopt calls and looks at a connected socket's
 * peer by peeking one byte. Neither function keeps state or takes over the descriptor.
 */
#include "platform/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace zv::platform {

std::expected<void, std::error_code> set_socket_option(int fd, SocketOption option, int value) {
  int rc = 0;
  switch (option) {
    case SocketOption::kReuseAddress:
      rc = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value);
      break;
    case SocketOption::kReusePort:
      rc = ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &value, sizeof value);
      break;
    case SocketOption::kNoDelay:
      rc = ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
      break;
    case SocketOption::kReceiveBuffer:
      rc = ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
      break;
    case SocketOption::kReceiveTimeoutMs:
    case SocketOption::kSendTimeoutMs: {
      timeval tv{};
      // The milliseconds are split into seconds and microseconds: 1500 gives 1 s and 500000 us.
      tv.tv_sec = value / 1000;
      tv.tv_usec = (value % 1000) * 1000;
      int name = option == SocketOption::kReceiveTimeoutMs ? SO_RCVTIMEO : SO_SNDTIMEO;
      rc = ::setsockopt(fd, SOL_SOCKET, name, &tv, sizeof tv);
      break;
    }
  }
  if (rc != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

PeerState peek_peer(int fd) {
  char byte;
  // MSG_PEEK leaves the byte for the real reader, and MSG_DONTWAIT affects this call alone, not
  // the descriptor's mode. Bytes still unread are reported before an orderly close, so kSent does
  // not prove that the peer is still there.
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return PeerState::kSent;
  if (n == 0) return PeerState::kGone;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return PeerState::kQuiet;
  return PeerState::kGone;
}

}  // namespace zv::platform
