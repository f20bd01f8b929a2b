// A TCP port on 127.0.0.1 for a test's server.
#pragma once

#include <cstdint>

namespace zv::testing {

// A port that was free a moment ago (a parallel test may take it before it is bound). Throws
// std::runtime_error when the system hands out none, which fails the test.
std::uint16_t free_loopback_port();

}  // namespace zv::testing
