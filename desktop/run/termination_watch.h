// SIGINT and SIGTERM while a run mode's loop runs. A thread of its own waits for the first of
// them, logs it ("Received signal {}, shutting down") and runs the mode's way out, which only asks
// the loop to end (the tray's quit, or the server's stop). Once the loop has ended, stop() ends the
// watch: a signal after that is not acted on, and none is needed to end the thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace zv::desktop {

class TerminationWatch {
 public:
  TerminationWatch(std::string log_target, std::function<void()> on_signal);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

  void stop();

 private:
  std::atomic<bool> loop_ended_{false};
  std::thread thread_;
};

}  // namespace zv::desktop
