/*
 * Wraps the platform's port calls for tests: the search for a free port throws on failure, while a
 * listener that cannot bind keeps its defaults, descriptor -1 and port 0.
 */
#include "testing/free_port.h"

#include <stdexcept>

#include "platform/files.h"
#include "platform/port.h"

namespace zv::testing {

std::uint16_t free_loopback_port() {
  auto port = platform::free_loopback_port();
  if (!port) throw std::runtime_error("no free loopback port: " + port.error().message());
  return *port;
}

LoopbackListener::LoopbackListener(std::uint16_t port, int backlog) {
  if (auto listening = platform::listen_on_loopback(port, backlog)) {
    fd_ = listening->fd;
    port_ = listening->port;
  }
}

LoopbackListener::~LoopbackListener() { platform::close_file(fd_); }

}  // namespace zv::testing
