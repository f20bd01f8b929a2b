/*
 * Brings module manager events, tray clicks, signals and a server failure onto the GUI loop's
 * thread. MiniUi turns manager calls into channel messages, the pump thread posts each into the
 * loop, and MiniLoop shows a notification or rebuilds the menu from its own copy of the module
 * states. run_mini sets this up in a fixed order: shell, server, manager, MiniLoop, pump, signal
 * watch, and then the loop itself, whose exit code goes to the server's finish().
 */
#include "desktop/mini/mini.h"

#include <cstdio>
#include <thread>

#include "desktop/config/fatal.h"
#include "desktop/config/user_config.h"
#include "desktop/mini/mini_tray.h"
#include "desktop/run/server_run.h"
#include "desktop/run/termination_watch.h"
#include "desktop/shell/gui_module.h"
#include "platform/log.h"
#include "platform/panic.h"

namespace zv::desktop {
namespace {

auto log() { return zv::platform::logger("zv_desktop_lib::mini"); }

// Holds a sender and no shell, so whichever thread the manager calls from, nothing is drawn there.
// The channel stays open as long as this object lives, and with it the pump's loop.
class MiniUi final : public ManagerUi {
 public:
  explicit MiniUi(MiniSender sender) : sender_(std::move(sender)) {}
  void notification(const std::string& title, const std::string& message) override {
    sender_.send(module_message::Notification{title, message});
  }
  void module_recovered(const std::string& name) override {
    sender_.send(module_message::Notification{"Zorvek", name + ": running again"});
  }
  // Only the first line fits a notification: "Stopped unexpectedly.\r\nAutomatic retry 1 of 3" for
  // zv-a is shown as "zv-a: Stopped unexpectedly."
  void module_alert(const std::string& name, const std::string& text, bool) override {
    sender_.send(module_message::Notification{"Zorvek", name + ": " + first_line(text)});
  }
  void modules_changed(const ModuleStates& states) override {
    // Copied, because the reference belongs to the manager, while the message is read later on
    // another thread.
    sender_.send(std::make_shared<const ModuleStates>(states));
  }

 private:
  MiniSender sender_;
};

}  // namespace

std::shared_ptr<ManagerUi> mini_ui(MiniSender sender) {
  return std::make_shared<MiniUi>(std::move(sender));
}

void show_mini_notification(Shell& shell, const std::string& title, const std::string& body) {
  // A failure is not passed on, so on_server_failed still stops the modules and ends the loop when
  // nothing can be shown.
  if (auto shown = shell.notify(title, body); !shown) {
    log()->warn("Failed to show notification: {}", shown.error().text());
  }
}

// Keeps the shell by reference, so the shell must outlive this object and any posted task that
// holds it.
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
  // tray_ doubles as the mark that the loop has started; a second call builds no second tray.
  if (tray_) return;
  // Built from the current copy, which updates may have replaced since the constructor.
  tray_ = create_mini_tray(shell_, module_states_, profile_);
  if (!welcome_shown_ && first_run_) {
    show_mini_notification(shell_, "Zv-Desktop",
                           "Welcome to Zv-Desktop! Use the tray icon to open the dashboard.");
    welcome_shown_ = true;
  }
}

void MiniLoop::on_menu(const std::string& id) {
  if (on_mini_menu_event(shell_, id, dashboard_url_, manager_) == MiniMenuResult::kQuit) {
    shell_.exit(0);
  }
}

void MiniLoop::on_update(const MiniUpdate& update) {
  if (const auto* n = std::get_if<module_message::Notification>(&update)) {
    show_mini_notification(shell_, n->title, n->message);
    return;
  }
  const auto& snapshot = std::get<std::shared_ptr<const ModuleStates>>(update);
  // A null snapshot counts as no modules and empties the submenu.
  module_states_ = snapshot ? *snapshot : ModuleStates{};
  // Without a tray there is nothing to refresh; start() will build the menu from the copy just
  // stored.
  if (tray_) refresh_mini_menu(shell_, *tray_, module_states_);
}

void MiniLoop::on_server_failed(const std::string& why) {
  show_mini_notification(shell_, "Zorvek Error", "Server failed: " + why);
  {
    // The module state is shared with the manager, so it is changed under its mutex. The braces
    // release the mutex before the loop is asked to end.
    std::lock_guard lock(manager_->mutex());
    stop_all_modules(manager_->state());
  }
  // The loop ends with 1; the store still gets its final commit on the way out.
  shell_.exit(1);
}

void mini_pump_thread(MiniReceiver receiver, Shell& shell, std::shared_ptr<MiniLoop> loop) {
  while (auto update = receiver.recv()) {
    // Each task holds its own reference to the loop object, which therefore lives until the last
    // posted update has run.
    shell.post([loop, update = std::move(*update)] { loop->on_update(update); });
  }
}

int run_mini(const CliArgs& args) {
  // Loaded here, before the server and its threads start; first_run() below reports on this same
  // load.
  const UserConfig& config = user_config();
  // The shell first, while the program has no other thread: its toolkit is set up through the
  // environment (a shell without webviews leaves GL out), which only then may change.
  auto shell = load_gui_shell(gui_shell_options(args.profile, false, {}));
  if (!shell) {
    std::string text = "Failed to create the event loop: " + shell.error().text();
    log()->error("{}", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
  }
  GuiShell& ui = **shell;

  auto run =
      ServerRun::assemble(RunMode::kMini, tray_mode_wording(DbPathReason::kLeftOut), args, config);
  if (!run) {
    if (run.error().fatal) zv::platform::fatal_error(run.error().text());
    zv::platform::logger("zv_desktop_lib")->error("{}", run.error().text());
    std::fprintf(stderr, "%s\n", run.error().text().c_str());
    return 1;
  }
  ServerRun& server = **run;

  // The server's failure is posted into the loop, which handles it once the loop runs.
  log()->info("Running zv-desktop mini mode at {}", server.dashboard_url());
  // Declared before serve() because the failure callback refers to it, though it is filled only
  // further down. The posted task reads it when ui.run() runs, and by then it is set.
  std::shared_ptr<MiniLoop> loop;
  server.serve([&ui, &loop](const std::string& why) {
    ui.post([&loop, why] { loop->on_server_failed(why); });
  });

  auto [sender, receiver] = zv::platform::make_channel<MiniUpdate>();
  // Updates sent from now on wait in the channel until the pump starts.
  auto manager = server.start_manager(mini_ui(std::move(sender)));
  ModuleStates first;
  {
    // The first snapshot may be newer than messages already queued; the pump delivers those in
    // order, so the last state sent wins.
    std::lock_guard lock(manager->mutex());
    first = module_states(manager->state());
  }
  loop = std::make_shared<MiniLoop>(ui, args.profile, server.dashboard_url(), manager,
                                    std::move(first), first_run());
  // The loop's first event: the tray.
  ui.post([loop] { loop->start(); });
  ui.set_menu_handler([loop](const std::string& id) { loop->on_menu(id); });
  // Started after the tray task has been posted, so start() is posted ahead of the first update.
  std::thread pump = spawn_thread(
      [r = std::move(receiver), &ui, loop]() mutable { mini_pump_thread(std::move(r), ui, loop); });
  pump.detach();

  // SIGINT and SIGTERM end the program like the tray's quit item.
  TerminationWatch signals("zv_desktop_lib::mini",
                           [&] { ui.post([&loop] { loop->on_menu("quit"); }); });

  // Blocks until shell_.exit(): 0 comes from the quit item or a signal, 1 from a server failure.
  int code = ui.run();
  // The watch's callback refers to ui and loop, so it is stopped while both still exist.
  signals.stop();
  return server.finish(code);
}

}  // namespace zv::desktop
