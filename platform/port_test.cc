#include "platform/port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zv::platform {
namespace {

TEST(LoopbackPortFree, BusyWhileAnotherSocketListensAndFreeAfter) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t port = ntohs(addr.sin_port);
  EXPECT_EQ(loopback_port_free(port), false);
  ::close(fd);
  EXPECT_EQ(loopback_port_free(port), true);
  EXPECT_EQ(loopback_port_free(port), true);  // the probe itself leaves the port free
}

}  // namespace
}  // namespace zv::platform
