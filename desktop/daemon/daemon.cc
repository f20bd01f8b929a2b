#include "desktop/lifecycle/daemon.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "desktop/lifecycle/server_run.h"
#include "desktop/modules/manager.h"
#include "desktop/startup/fatal.h"
#include "desktop/startup/run_state.h"
#include "desktop/startup/user_config.h"
#include "platform/log.h"
#include "platform/panic.h"
#include "platform/signals.h"

namespace zv::desktop {
namespace {

// After a termination signal the process ends within this bound, whatever still waits.
constexpr auto kOrderlyEndBound = std::chrono::seconds(40);

auto log() { return zv::platform::logger("zv_desktop_lib"); }

// The backstop of an orderly end: whatever still waits (a request on a store another program
// holds, a module that ignores its stop), the process ends within a bound of the signal.
void end_within_bound() {
  spawn_thread([] {
    std::this_thread::sleep_for(kOrderlyEndBound);
    log()->error("zv-desktop did not end within {} seconds of the signal; ending now",
                 std::chrono::duration_cast<std::chrono::seconds>(kOrderlyEndBound).count());
    log()->flush();
    zv::platform::exit_now(1);
  }).detach();
}

}  // namespace

int run_daemon(const CliArgs& args) {
  set_daemon_mode();
  auto run = ServerRun::assemble(RunMode::kDaemon, args, user_config());
  if (!run) {
    if (run.error().fatal) zv::platform::fatal_error(run.error().message);
    std::fprintf(stderr, "%s\n", run.error().message.c_str());
    return 1;
  }
  (*run)->serve(nullptr);
  (*run)->start_manager(daemon_ui());

  // SIGINT and SIGTERM end the server; the rest of the orderly end follows below.
  std::atomic<bool> server_ended{false};
  std::thread signal_thread = spawn_thread([&] {
    int sig = zv::platform::wait_for_termination_signal();
    if (server_ended.load()) return;
    log()->info("Received signal {}, shutting down", sig);
    end_within_bound();
    (*run)->begin_closing();
  });

  ServeOutcome outcome = (*run)->wait_for_server();
  if (outcome.kind == ServeOutcome::Kind::kClean) log()->info("Server shutdown cleanly");
  server_ended = true;
  zv::platform::raise_termination_signal();  // wakes the signal thread if no signal came
  signal_thread.join();

  log()->info("Server stopped, shutting down modules");
  return (*run)->finish(outcome.kind == ServeOutcome::Kind::kClean ? 0 : 1);
}

}  // namespace zv::desktop
