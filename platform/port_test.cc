#include "platform/port.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zv::platform
