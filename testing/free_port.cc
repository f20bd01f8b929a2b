#include "testing/free_port.h"

#include <stdexcept>

#include "platform/port.h"

namespace zv::testing {

std::uint16_t free_loopback_port() {
  auto port = platform::free_loopback_port();
  if (!port) throw std::runtime_error("no free loopback port: " + port.error().message());
  return *port;
}

}  // namespace zv::testing
