#include "desktop/daemon/daemon.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "desktop/config/fatal.h"
#include "desktop/config/user_config.h"
#include "desktop/modules/manager.h"
#include "desktop/run/server_run.h"
#include "desktop/run/termination_watch.h"
#include "platform/log.h"
#include "platform/panic.h"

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

// The daemon's texts, for a console and its scripts.
const StartWording kWording{
    .no_db_path = "Error: failed to get db path",
    .db_path_reason = DbPathReason::kAloneFatal,
    .db_path_not_utf8 = "Error: database path is not valid UTF-8",
    .busy_port = "Error: port {} is already in use",
    .missing_webui_dir = "Path set via ZV_WEBUI_DIR does not exist",
    .starting = "Starting zv-desktop in daemon mode on port {}",
};

}  // namespace

int run_daemon(const CliArgs& args) {
  auto run = ServerRun::assemble(RunMode::kDaemon, kWording, args, user_config());
  if (!run) {
    if (run.error().fatal) zv::platform::fatal_error(run.error().text());
    std::fprintf(stderr, "%s\n", run.error().text().c_str());
    return 1;
  }
  (*run)->serve(nullptr);
  (*run)->start_manager(daemon_ui());

  // SIGINT and SIGTERM end the server; the rest of the orderly end follows below.
  TerminationWatch signals("zv_desktop_lib", [&] {
    end_within_bound();
    (*run)->begin_closing();
  });

  ServeOutcome outcome = (*run)->wait_for_server();
  if (outcome.kind == ServeOutcome::Kind::kClean) log()->info("Server shutdown cleanly");
  signals.stop();

  log()->info("Server stopped, shutting down modules");
  return (*run)->finish(outcome.kind == ServeOutcome::Kind::kClean ? 0 : 1);
}

}  // namespace zv::desktop
