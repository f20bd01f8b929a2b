#include "desktop/shell/run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "datastore/datastore.h"
#include "desktop/startup/cli.h"
#include "desktop/startup/fatal.h"
#include "desktop/startup/logging.h"
#include "desktop/modules/manager.h"
#include "desktop/shell/mini.h"
#include "desktop/startup/run_state.h"
#include "desktop/startup/startup.h"
#include "desktop/startup/store_close.h"
#include "desktop/startup/user_config.h"
#include "desktop/shell/windowed.h"
#include "platform/env.h"
#include "platform/log.h"
#include "platform/signals.h"
#include "platform/utf8.h"
#include "server/config.h"
#include "server/device_id.h"
#include "server/dirs.h"
#include "server/endpoints/rest_server.h"

namespace zv::desktop {
namespace {

// How long an orderly end waits for the modules and for the store's final commit, and how long
// after a termination signal the process ends whatever still waits.
constexpr auto kModulesStopBound = std::chrono::seconds(5);
constexpr auto kOrderlyEndBound = std::chrono::seconds(40);

auto log() { return zv::platform::logger("zv_desktop_lib"); }

void print_error(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The backstop of an orderly end: whatever still waits (a request on a store another program
// holds, a module that ignores its stop), the process ends within a bound of the signal.
void end_within_bound() {
  spawn_thread([] {
    std::this_thread::sleep_for(kOrderlyEndBound);
    log()->error("zv-desktop did not end within {} seconds of the signal; ending now",
                 std::chrono::duration_cast<std::chrono::seconds>(kOrderlyEndBound).count());
    log()->flush();
    std::_Exit(kExitFailure);
  }).detach();
}

int run_daemon(const CliArgs& args) {
  set_daemon_mode();
  uint16_t port = effective_port(args, user_config().port);
  auto db = zv::server::db_path(args.profile);
  if (!db) {
    if (!db.error().message().empty()) fatal(db.error().message());
    print_error("Error: failed to get db path");
    return kExitFailure;
  }
  std::string db_text = db->string();
  if (!zv::platform::is_valid_utf8(db_text)) {
    print_error("Error: database path is not valid UTF-8");
    return kExitFailure;
  }
  // Before any port is bound or module started: a second program on the same folder would wait
  // for the database forever.
  auto folder_lock = lock_data_folder(*db);
  if (!folder_lock) {
    print_error(folder_lock.error().message);
    return kExitFailure;
  }
  auto free = check_port_available(port);
  if (!free) fatal("Failed to check port availability: " + free.error().message());
  if (!*free) {
    print_error("Error: port " + std::to_string(port) + " is already in use");
    return kExitFailure;
  }

  zv::server::ZVConfig config = load_server_config(args.profile);
  config.port = port;
  auto device_id = zv::server::get_device_id();
  if (!device_id) fatal(device_id.error().message);

  std::optional<std::string> asset_path;
  if (auto webui = zv::platform::env_text("ZV_WEBUI_DIR")) {
    std::error_code missing;
    if (!std::filesystem::exists(*webui, missing))
      fatal("Path set via ZV_WEBUI_DIR does not exist");
    log()->info("Using webui path: {}", *webui);
    asset_path = *webui;
  } else {
    log()->info("Using bundled assets");
  }

  auto opened = zv::datastore::new_datastore(db_text, false);
  if (!opened) fatal(opened.error().payload);
  zv::datastore::Datastore datastore = std::move(*opened);
  zv::server::endpoints::ServerState state{datastore, *device_id, std::nullopt};
  if (asset_path) state.asset_path = *asset_path;
  warn_profile_port(args.profile, port);
  log()->info("Starting zv-desktop in daemon mode on port {}", port);

  auto built = zv::server::endpoints::build_server(std::move(state), config);
  if (!built) {
    log()->error("Server exited with error: {}", built.error().message);
    log()->info("Server stopped, shutting down modules");
    (void)close_store(datastore);
    return kExitFailure;
  }
  std::unique_ptr<zv::server::endpoints::Server> server = std::move(*built);
  std::promise<std::expected<void, zv::server::ServerError>> served;
  auto served_future = served.get_future();
  std::thread server_thread = spawn_thread([&] {
    try {
      served.set_value(server->launch());
    } catch (...) {
      served.set_exception(std::current_exception());
    }
  });

  auto manager = start_manager(port, daemon_ui());

  // SIGINT and SIGTERM end the server; the rest of the orderly end follows below.
  std::atomic<bool> server_ended{false};
  std::thread signal_thread = spawn_thread([&] {
    int sig = zv::platform::wait_for_termination_signal();
    if (server_ended.load()) return;
    log()->info("Received signal {}, shutting down", sig);
    end_within_bound();
    // Requests that wait for a store that cannot begin a transaction fail now, so that the
    // server's stop does not wait for them.
    datastore.begin_closing();
    server->stop();
  });

  bool failed = false;
  try {
    auto result = served_future.get();
    if (result) {
      log()->info("Server shutdown cleanly");
    } else {
      log()->error("Server exited with error: {}", result.error().message);
      failed = true;
    }
  } catch (const std::exception& e) {
    log()->error("Server task panicked: {}", e.what());
    failed = true;
  }
  server_thread.join();
  server_ended = true;
  zv::platform::raise_termination_signal();  // wakes the signal thread if no signal came
  signal_thread.join();

  log()->info("Server stopped, shutting down modules");
  {
    std::lock_guard lock(manager->mutex());
    stop_all_modules(manager->state());
  }
  if (!manager->wait_for_runners(kModulesStopBound)) {
    std::lock_guard lock(manager->mutex());
    kill_all_modules(manager->state());
  }
  server.reset();
  if (!close_store(datastore)) failed = true;
  return failed ? kExitFailure : 0;
}

}  // namespace

int run() {
  if (auto rotated = rotate_log(); !rotated) {
    print_error("Failed to rotate log: " + rotated.error().message());
  }
  const CliArgs& args = get_cli_args();
  if (args.verbose) zv::platform::set_env("ZV_DEBUG", "1");
  if (auto logging = setup_logging(); !logging) {
    print_error("Failed to initialize logging: " + logging.error().message);
  }
  if (args.daemon) return run_daemon(args);
  if (args.mini) {
    set_mini_mode();
    return run_mini(args);
  }
  return run_windowed(args);
}

}  // namespace zv::desktop
