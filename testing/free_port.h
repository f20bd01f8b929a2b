// TCP ports on 127.0.0.1 for a test's servers: a free one, and a busy one held by a listener.
#pragma once

#include <cstdint>

namespace zv::testing {

// A port that was free a moment ago (a parallel test may take it before it is bound). Throws
// std::runtime_error when the system hands out none, which fails the test.
std::uint16_t free_loopback_port();

// A socket listening on 127.0.0.1 while the value lives: on `port`, or on one the system picks
// when `port` is 0. A `backlog` of 0 leaves room for one waiting connection at most.
class LoopbackListener {
 public:
  explicit LoopbackListener(std::uint16_t port = 0, int backlog = 16);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // False when the port could not be taken.
  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace zv::testing
