// Mini mode: the REST server, the module manager and a tray icon on a plain GLib main loop, with
// no webview and no window. The manager reaches the loop only through a channel of MiniUpdates,
// which a pump thread posts into the loop one by one; the server is watched by a thread that
// posts its failure. All tray, menu and notification work runs on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "desktop/config/cli.h"
#include "desktop/modules/manager.h"
#include "desktop/shell/shell.h"
#include "platform/channel.h"

namespace zv::desktop {

// What the manager sends to the mini loop: a notification to show, or a snapshot of the modules
// (shared read-only; the loop keeps its own copy).
using MiniUpdate = std::variant<module_message::Notification, std::shared_ptr<const ModuleStates>>;
using MiniSender = zv::platform::Sender<MiniUpdate>;
using MiniReceiver = zv::platform::Receiver<MiniUpdate>;

// The manager's interface in mini mode: everything becomes a MiniUpdate; failed sends are ignored.
std::shared_ptr<ManagerUi> mini_ui(MiniSender sender);

// The loop's state and its event handler; every call runs on the main thread.
class MiniLoop {
 public:
  MiniLoop(Shell& shell, std::string profile, std::string dashboard_url,
           std::shared_ptr<SharedManagerState> manager, ModuleStates first_snapshot,
           bool first_run);

  // The loop's start: the tray, then the welcome notification on a first run.
  void start();
  void on_menu(const std::string& id);
  void on_update(const MiniUpdate& update);
  // Tells the person, stops the modules and ends the loop with exit code 1.
  void on_server_failed(const std::string& why);

  const ModuleStates& module_states() const { return module_states_; }

 private:
  Shell& shell_;
  std::string profile_;
  std::string dashboard_url_;
  std::shared_ptr<SharedManagerState> manager_;
  ModuleStates module_states_;
  std::optional<std::string> tray_;
  bool first_run_ = false;
  bool welcome_shown_ = false;
};

// Shows one desktop notification; a failure is a warning in the log.
void show_mini_notification(Shell& shell, const std::string& title, const std::string& body);

// Forwards every MiniUpdate into the loop, in order, until the channel ends.
void mini_pump_thread(MiniReceiver receiver, Shell& shell, std::shared_ptr<MiniLoop> loop);

// Runs mini mode; the exit code: 0 after quit, 1 when the server cannot be prepared or fails.
int run_mini(const CliArgs& args);

}  // namespace zv::desktop
