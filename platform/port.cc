#include "platform/port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zv::platform {

std::expected<bool, std::error_code> loopback_port_free(uint16_t port) {
  auto listening = listen_on_loopback(port, 1);
  if (listening) {
    ::close(listening->fd);
    return true;
  }
  if (listening.error() == std::errc::address_in_use) return false;
  return std::unexpected(listening.error());
}

std::expected<uint16_t, std::error_code> free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc == 0) rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int err = rc == 0 ? 0 : errno;
  ::close(fd);
  if (err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
  return ntohs(addr.sin_port);
}

std::expected<LoopbackListening, std::error_code> listen_on_loopback(uint16_t port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc == 0) rc = ::listen(fd, backlog);
  if (rc == 0) rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  return LoopbackListening{fd, ntohs(addr.sin_port)};
}

}  // namespace zv::platform
