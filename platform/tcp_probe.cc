/*
 * Turns a host into socket addresses, either by parsing a literal address or by asking the
 * resolver, and tries one of them with a non-blocking connect. Both ways yield the same
 * SocketAddress, which tcp_connects takes as it is.
 */
#include "platform/tcp_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zv::platform {

std::optional<SocketAddress> ip_socket_address(std::string_view host, uint16_t port) {
  // inet_pton needs text that ends in a NUL, which a string_view does not promise.
  std::string text(host);
  SocketAddress out;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    out.length = sizeof(sockaddr_in);
    return out;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  return std::nullopt;
}

std::expected<std::vector<SocketAddress>, PlatformError> resolve_tcp(const std::string& host,
                                                                     uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means that the reason is in errno; other codes have their own texts.
    if (rc == EAI_SYSTEM) return std::unexpected(std::string(std::strerror(errno)));
    return std::unexpected(std::string(gai_strerror(rc)));
  }
  std::vector<SocketAddress> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress s;
    // Copied out, because freeaddrinfo releases the whole list below.
    std::memcpy(&s.storage, a->ai_addr, a->ai_addrlen);
    s.length = a->ai_addrlen;
    out.push_back(s);
  }
  freeaddrinfo(found);
  return out;
}

bool tcp_connects(const SocketAddress& address, std::chrono::milliseconds limit) {
  int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool open = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
    open = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // A negative timeout would make poll wait without end, so a limit below zero becomes 0, a
    // single look.
    int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0));
    int rc;
    do {
      rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    // Being writable only says that the attempt has ended; a refused connection gets here too.
    // SO_ERROR holds the outcome, 0 for success. A timeout gives rc 0 and leaves `open` false.
    if (rc == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      open = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return open;
}

}  // namespace zv::platform
