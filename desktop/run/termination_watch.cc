/*
 * Waits for a termination signal on its own thread and runs the callback, unless stop() came
 * first.
 */
#include "desktop/run/termination_watch.h"

#include <utility>

#include "desktop/config/fatal.h"
#include "platform/log.h"
#include "platform/signals.h"

namespace zv::desktop {

TerminationWatch::TerminationWatch(std::string log_target, std::function<void()> on_signal) {
  thread_ = spawn_thread([this, target = std::move(log_target), on_signal = std::move(on_signal)] {
    int sig = zv::platform::wait_for_termination_signal();
    if (loop_ended_.load()) return;
    zv::platform::logger(target)->info("Received signal {}, shutting down", sig);
    // The callback must not call stop(), which would make this thread join itself.
    on_signal();
  });
}

TerminationWatch::~TerminationWatch() { stop(); }

void TerminationWatch::stop() {
  if (!thread_.joinable()) return;
  // Set before the signal is raised; otherwise the woken thread could take it for a real one and
  // run the callback.
  loop_ended_ = true;
  zv::platform::raise_termination_signal();  // wakes the watch if no signal came
  thread_.join();
}

}  // namespace zv::desktop
