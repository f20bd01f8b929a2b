/*
 * Runs the mini mode from start to orderly end. run_mini prepares the server and store, creates
 * the shell, then starts threads for the server, the manager's updates and the termination
 * signals. Those threads reach the tray and notifications only by posting tasks to the main loop,
 * where MiniLoop handles them. Once the loop ends, modules, server and store are shut down in that
 * order.
 */
#include "desktop/shell/mini.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "datastore/datastore.h"
#include "desktop/shell/autostart.h"
#include "desktop/startup/dirs.h"
#include "desktop/startup/fatal.h"
#include "desktop/gui/gtk_shell.h"
#include "desktop/shell/mini_tray.h"
#include "desktop/startup/startup.h"
#include "desktop/startup/store_close.h"
#include "desktop/startup/user_config.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/signals.h"
#include "platform/utf8.h"
#include "server/config.h"
#include "server/device_id.h"
#include "server/dirs.h"
#include "server/endpoints/rest_server.h"

namespace zv::desktop {
namespace {

auto log() { return zv::platform::logger("zv_desktop_lib::mini"); }

// How long run_mini waits for the modules to end after asking them to stop, before it kills them.
constexpr auto kModulesStopBound = std::chrono::seconds(5);

// Turns the manager's reports into messages on the channel. It never calls the Shell itself,
// because everything there except post() belongs to the main thread.
class MiniUi final : public ManagerUi {
 public:
  explicit MiniUi(MiniSender sender) : sender_(std::move(sender)) {}
  void notification(const std::string& title, const std::string& message) override {
    sender_.send(module_message::Notification{title, message});
  }
  void module_recovered(const std::string& name) override {
    sender_.send(module_message::Notification{"Zorvek", name + ": running again"});
  }
  void module_alert(const std::string& name, const std::string& text, bool) override {
    // Only the first line of an alert is shown, without a trailing carriage return:
    // "exited\r\ntrace" becomes "exited". Text without a newline is taken whole, as find() then
    // gives npos.
    std::string first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    sender_.send(module_message::Notification{"Zorvek", name + ": " + first});
  }
  void modules_changed(const ModuleStates& states) override {
    // The snapshot is copied once here; passing the update on afterwards copies only the pointer.
    sender_.send(std::make_shared<const ModuleStates>(states));
  }

 private:
  MiniSender sender_;
};

// What the server needs, prepared with every check done before the store is opened.
struct MiniServer {
  std::optional<zv::platform::FileLock> folder_lock;
  std::optional<zv::datastore::Datastore> datastore;
  std::unique_ptr<zv::server::endpoints::Server> server;
  uint16_t port = 0;
  std::string dashboard_url;
};

std::expected<void, DesktopError> prepare_mini_server(const UserConfig& user, const CliArgs& args,
                                                      MiniServer& out) {
  using Fail = std::unexpected<std::string>;
  zv::server::ZVConfig config = load_server_config(args.profile);
  // The same port goes to the availability check, the server's configuration and the dashboard
  // URL, so the three cannot differ.
  out.port = effective_port(args, user.port);
  config.port = out.port;
  auto db = lock_database(args.profile, DbPathFailure::kBare);
  if (!db) return std::unexpected(db.error());
  std::string db_text = std::move(db->path);
  // Moved into `out` so that the lock outlives this function and is held for as long as the store
  // may be open.
  out.folder_lock.emplace(std::move(db->lock));
  auto free = check_port_available(out.port);
  if (!free) return Fail("Failed to check port availability: " + free.error().message());
  if (!*free) return Fail("Port " + std::to_string(out.port) + " is already in use");
  auto device_id = zv::server::get_device_id();
  if (!device_id) return Fail(device_id.error().message);
  auto asset_path = webui_asset_path();
  if (!asset_path) return Fail(asset_path.error().message);
  auto opened = zv::datastore::new_datastore(db_text, false);
  if (!opened) return Fail(opened.error().payload);
  out.datastore.emplace(std::move(*opened));
  zv::server::endpoints::ServerState state{*out.datastore, *device_id, std::nullopt};
  // The outer result tells of an error, the inner one whether there is a path at all; without one,
  // state.asset_path stays empty.
  if (*asset_path) state.asset_path = **asset_path;
  warn_profile_port(args.profile, out.port);
  std::optional<std::string> token;
  // An empty API key counts as none, so the dashboard URL is then built without a token.
  if (config.auth.api_key && !config.auth.api_key->empty()) {
    zv::platform::logger("zv_desktop_lib")
        ->info("Bootstrapping zv-webui API token into dashboard URL");
    token = *config.auth.api_key;
  }
  out.dashboard_url = dashboard_url(out.port, token);
  auto built = zv::server::endpoints::build_server(std::move(state), config);
  // The only failure after the store is open. It has to be closed here, because run_mini returns
  // at once on an error and closes nothing.
  if (!built) {
    (void)close_store(*out.datastore);
    out.datastore.reset();
    return Fail(built.error().message);
  }
  out.server = std::move(*built);
  return {};
}

}  // namespace

std::shared_ptr<ManagerUi> mini_ui(MiniSender sender) {
  return std::make_shared<MiniUi>(std::move(sender));
}

// A notification that cannot be shown is only logged, so callers carry on as if it had been.
void show_mini_notification(Shell& shell, const std::string& title, const std::string& body) {
  if (auto shown = shell.notify(title, body); !shown) {
    log()->warn("Failed to show notification: {}", shown.error().message);
  }
}

MiniLoop::MiniLoop(Shell& shell, std::string profile, std::string dashboard_url,
                   std::shared_ptr<SharedManagerState> manager, ModuleStates first_snapshot,
                   bool first_run)
    : shell_(shell),
      profile_(std::move(profile)),
      dashboard_url_(std::move(dashboard_url)),
      manager_(std::move(manager)),
      module_states_(std::move(first_snapshot)),
      first_run_(first_run) {}

void MiniLoop::start() {
  // With a tray in place a repeated start does nothing, so there is no second icon or welcome.
  if (tray_) return;
  tray_ = create_mini_tray(shell_, module_states_, profile_);
  if (!welcome_shown_ && first_run_) {
    show_mini_notification(shell_, "Zv-Desktop",
                           "Welcome to Zv-Desktop! Use the tray icon to open the dashboard.");
    welcome_shown_ = true;
  }
}

void MiniLoop::on_menu(const std::string& id) {
  if (on_mini_menu_event(shell_, id, dashboard_url_, manager_) == MiniMenuResult::kQuit) {
    // This only ends the event loop; the shutdown itself follows in run_mini after run() returns.
    shell_.exit(0);
  }
}

void MiniLoop::on_update(const MiniUpdate& update) {
  if (const auto* n = std::get_if<module_message::Notification>(&update)) {
    show_mini_notification(shell_, n->title, n->message);
    return;
  }
  const auto& snapshot = std::get<std::shared_ptr<const ModuleStates>>(update);
  // Stored even while there is no tray, so that a later start() builds its menu from the newest
  // states. A null snapshot counts as no modules.
  module_states_ = snapshot ? *snapshot : ModuleStates{};
  if (tray_) refresh_mini_menu(shell_, *tray_, module_states_);
}

void MiniLoop::on_server_failed(const std::string& why) {
  show_mini_notification(shell_, "Zorvek Error", "Server failed: " + why);
  {
    std::lock_guard lock(manager_->mutex());
    stop_all_modules(manager_->state());
  }
  // The loop ends with 1; the store still gets its final commit on the way out.
  shell_.exit(1);
}

// Blocks in recv() on its own thread until that gives nothing, and hands each update to the main
// loop. Every posted task holds its own reference to the MiniLoop, which keeps it alive until the
// task is done.
void mini_pump_thread(MiniReceiver receiver, Shell& shell, std::shared_ptr<MiniLoop> loop) {
  while (auto update = receiver.recv()) {
    shell.post([loop, update = std::move(*update)] { loop->on_update(update); });
  }
}

int run_mini(const CliArgs& args) {
  const UserConfig& config = user_config();
  MiniServer prepared;
  if (auto ready = prepare_mini_server(config, args, prepared); !ready) {
    zv::platform::logger("zv_desktop_lib")->error("{}", ready.error().message);
    std::fprintf(stderr, "%s\n", ready.error().message.c_str());
    return 1;
  }
  zv::server::endpoints::Server* server = prepared.server.get();

  auto base = zv::platform::cache_base_dir();
  // Without a cache folder the icons go under the current directory.
  auto icons =
      (base ? *base : std::filesystem::path(".")) / app_dir_name() / "zv-desktop" / "icons";
  // Created before any thread starts, so that a failure here leaves only the store to close.
  auto shell = GtkShell::create(autostart_app_name(args.profile), icons, /*webviews=*/false, {});
  if (!shell) {
    std::string text = "Failed to create the event loop: " + shell.error().message;
    log()->error("{}", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    close_store(*prepared.datastore);
    return 1;
  }
  Shell& ui = **shell;

  // The server runs on a thread of its own; its watch posts a failure into the loop, which runs
  // it once the loop runs.
  log()->info("Running zv-desktop mini mode at {}", prepared.dashboard_url);
  std::shared_ptr<MiniLoop> loop;
  // `loop` is still null at this point and is therefore captured by reference: the posted task
  // reads it when it runs, which is after run_mini has assigned it and entered run(). Exceptions
  // are caught because one that escapes a thread's function ends the whole process. A launch()
  // that returns without error, as after stop(), posts nothing.
  std::thread server_thread = spawn_thread([server, &ui, &loop] {
    std::string failure;
    try {
      auto served = server->launch();
      if (served) return;
      failure = served.error().message;
      log()->error("Server exited with error: {}", failure);
    } catch (const std::exception& e) {
      failure = e.what();
      log()->error("Server task panicked: {}", failure);
    }
    ui.post([&loop, failure] { loop->on_server_failed(failure); });
  });

  auto [sender, receiver] = zv::platform::make_channel<MiniUpdate>();
  auto manager = start_manager(prepared.port, mini_ui(std::move(sender)));
  ModuleStates first;
  {
    // The first snapshot is read under the manager's mutex, as the module states are shared with
    // the manager.
    std::lock_guard lock(manager->mutex());
    first = module_states(manager->state());
  }
  loop = std::make_shared<MiniLoop>(ui, args.profile, prepared.dashboard_url, manager,
                                    std::move(first), first_run());
  // The loop's first event: the tray.
  ui.post([loop] { loop->start(); });
  ui.set_menu_handler([loop](const std::string& id) { loop->on_menu(id); });
  std::thread pump = spawn_thread(
      [r = std::move(receiver), &ui, loop]() mutable { mini_pump_thread(std::move(r), ui, loop); });
  pump.detach();

  // SIGINT and SIGTERM end the program like the tray's quit item.
  std::atomic<bool> loop_ended{false};
  std::thread signal_thread = spawn_thread([&] {
    int sig = zv::platform::wait_for_termination_signal();
    if (loop_ended.load()) return;
    log()->info("Received signal {}, shutting down", sig);
    ui.post([&loop] { loop->on_menu("quit"); });
  });

  int code = (*shell)->run();
  // The flag has to be set before the signal is raised, or the thread would take it for a real one
  // and post another quit. Without the raised signal, join() could wait forever.
  loop_ended = true;
  zv::platform::raise_termination_signal();
  signal_thread.join();

  // The orderly end after quit: the modules (asked to stop by the quit item), the server, the
  // store's final commit.
  {
    // Asked for here whatever ended the loop. The lock is released before the wait, and taken
    // again only if modules are still running after the bound.
    std::lock_guard lock(manager->mutex());
    stop_all_modules(manager->state());
  }
  if (!manager->wait_for_runners(kModulesStopBound)) {
    std::lock_guard lock(manager->mutex());
    kill_all_modules(manager->state());
  }
  // The server thread uses the Server through a raw pointer, so it is stopped and joined before
  // the Server is destroyed. The store is closed last, when no request can still be using it.
  server->stop();
  server_thread.join();
  prepared.server.reset();
  close_store(*prepared.datastore);
  return code;
}

}  // namespace zv::desktop
