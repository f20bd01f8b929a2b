/*
 * Checks the loopback port probes against real sockets: each test takes a port, asks the function
 * about it, gives the port up and in two of them asks again. Port 0 lets the system choose a
 * number, so the tests don't depend on a fixed port being free.
 */
#include "platform/port.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testing/free_port.h"

namespace zv::platform {
namespace {

TEST(LoopbackPortFree, BusyWhileAnotherSocketListensAndFreeAfter) {
  uint16_t port = 0;
  {
    zv::testing::LoopbackListener listener(0, 1);
    ASSERT_TRUE(listener.ok());
    port = listener.port();
    EXPECT_EQ(loopback_port_free(port), false);
  }
  EXPECT_EQ(loopback_port_free(port), true);
  EXPECT_EQ(loopback_port_free(port), true);  // the probe itself leaves the port free
}

TEST(LoopbackConnections, ReachAListenerAndAreRefusedWhereNoneListens) {
  auto listening = listen_on_ip("127.0.0.1", 0, 4);
  ASSERT_TRUE(listening.has_value()) << listening.error().message();
  ASSERT_NE(listening->port, 0);
  auto connected = connect_to_loopback(listening->port);
  ASSERT_TRUE(connected.has_value()) << connected.error().message();
  close_file(*connected);
  // The number is copied before the close, because the connection that must be refused goes to the
  // port that has just been given up.
  const uint16_t port = listening->port;
  close_file(listening->fd);
  auto refused = connect_to_loopback(port);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::errc::connection_refused);
}

TEST(LoopbackConnections, ListenOnIpTakesIpv6AndRefusesNames) {
  auto v6 = listen_on_ip("::1", 0, 4);
  ASSERT_TRUE(v6.has_value()) << v6.error().message();
  EXPECT_NE(v6->port, 0);
  close_file(v6->fd);
  // The address must be numeric: even a name that commonly stands for loopback is refused and not
  // looked up.
  auto name = listen_on_ip("localhost", 0, 4);
  ASSERT_FALSE(name.has_value());
  EXPECT_EQ(name.error(), std::errc::invalid_argument);
}

TEST(LoopbackPortShareable, NotWhileAListenerHoldsThePort) {
  auto listening = listen_on_loopback(0, 1);
  ASSERT_TRUE(listening.has_value()) << listening.error().message();
  const uint16_t port = listening->port;
  EXPECT_EQ(loopback_port_shareable(port), false);
  close_file(listening->fd);
  EXPECT_EQ(loopback_port_shareable(port), true);
}

}  // namespace
}  // namespace zv::platform
