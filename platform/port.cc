/*
 * Opens, probes and connects TCP sockets, mostly on 127.0.0.1. Listening runs down one path:
 * listen_on_loopback passes address text to listen_on_ip, which parses it for listen_on_address,
 * where the socket is made, bound and asked for its port. loopback_port_free takes the same path,
 * so its answer rests on the same bind and listen as a real listener's. No state is kept between
 * calls, and a descriptor is either handed to the caller or closed before the function returns.
 */
#include "platform/port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/tcp_probe.h"

namespace zv::platform {

std::expected<bool, std::error_code> loopback_port_free(uint16_t port) {
  auto listening = listen_on_loopback(port, 1);
  if (listening) {
    ::close(listening->fd);
    return true;
  }
  // Only this error means the port is taken; others, such as a missing permission for a low port,
  // go to the caller as errors.
  if (listening.error() == std::errc::address_in_use) return false;
  return std::unexpected(listening.error());
}

std::expected<uint16_t, std::error_code> free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes bind pick a free port, which getsockname then writes into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc == 0) rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // errno is saved before close, which may overwrite it.
  int err = rc == 0 ? 0 : errno;
  ::close(fd);
  if (err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
  return ntohs(addr.sin_port);
}

std::expected<LoopbackListening, std::error_code> listen_on_loopback(uint16_t port, int backlog) {
  return listen_on_ip("127.0.0.1", port, backlog);
}

std::expected<LoopbackListening, std::error_code> listen_on_ip(std::string_view address,
                                                               uint16_t port, int backlog) {
  std::optional<SocketAddress> ip = ip_socket_address(address, port);
  if (!ip) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return listen_on_address(*ip, backlog);
}

std::expected<LoopbackListening, std::error_code> listen_on_address(const SocketAddress& address,
                                                                    int backlog) {
  auto made = new_socket(address.storage.ss_family, SOCK_STREAM, 0);
  if (!made) return std::unexpected(made.error());
  int fd = *made;
  // SO_REUSEADDR lets bind succeed while old connections of the port are still in TIME_WAIT.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // A copy for getsockname to write into: when port 0 was asked for, only this copy holds the port
  // the system chose.
  SocketAddress bound = address;
  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
  if (rc == 0) rc = ::listen(fd, backlog);
  if (rc == 0) rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound.storage), &bound.length);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  // The port sits in a struct that depends on the family, and in network byte order, hence the
  // ntohs below.
  uint16_t bound_port = bound.storage.ss_family == AF_INET6
                            ? reinterpret_cast<const sockaddr_in6*>(&bound.storage)->sin6_port
                            : reinterpret_cast<const sockaddr_in*>(&bound.storage)->sin_port;
  return LoopbackListening{fd, ntohs(bound_port)};
}

std::expected<int, std::error_code> new_socket(int family, int type, int protocol) {
  // The flag is set in the same call, so that a fork and exec on another thread cannot inherit the
  // descriptor in between.
  int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return fd;
}

std::expected<int, std::error_code> accept_connection(int listen_fd) {
  int fd;
  do {
    fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // POSIX lets the two codes differ; folding them into one gives callers a single value to test.
    int err = errno == EWOULDBLOCK ? EAGAIN : errno;
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  return fd;
}

std::expected<bool, std::error_code> loopback_port_shareable(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  int yes = 1;
  int rc = ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // bind alone settles the answer, without listen. It also succeeds when nobody holds the port, so
  // true does not mean that the port is in use.
  if (rc == 0) rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = rc == 0 ? 0 : errno;
  ::close(fd);
  if (err == 0) return true;
  if (err == EADDRINUSE) return false;
  return std::unexpected(std::error_code(err, std::generic_category()));
}

std::expected<int, std::error_code> connect_to_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  return fd;
}

}  // namespace zv::platform
