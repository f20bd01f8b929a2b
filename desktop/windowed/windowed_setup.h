// The windowed mode's set-up and handlers. setup() runs once on the main thread when the shell's
// event loop is ready: it publishes the shell, loads the configuration, makes start at login follow
// it, opens the event store, starts the REST server, creates the hidden main window on the
// dashboard, starts the module manager, builds the tray with its first menu and routes the menu
// events, decides whether the main window shows at once, and starts the first-run and lock-file
// watcher threads. The module manager reaches the interface through WindowedUi, whose work is
// posted to the main loop. shutdown() is the orderly end after the loop.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "desktop/config/cli.h"
#include "desktop/config/desktop_error.h"
#include "desktop/modules/manager.h"
#include "desktop/run/server_run.h"
#include "desktop/shell/shell.h"
#include "desktop/windowed/app_context.h"
#include "desktop/windowed/autostart.h"
#include "desktop/windowed/commands.h"

namespace zv::desktop {

// "zv-desktop" for the default profile, else "zv-desktop (<profile>)".
std::string main_window_title(const std::string& profile);
// The main window's initialization script: the bridge to the program's commands and the link
// router, which hands links to pages other than the local dashboard to the default browser.
std::string main_window_init_script();

class WindowedApp {
 public:
  WindowedApp(Shell& shell, const CliArgs& args, const ApplicationContext& context,
              AutostartRegistry& autostart);
  ~WindowedApp();

  // Nothing, or the message of the fatal error that ends the process.
  std::expected<void, DesktopError> setup();
  void on_tray_menu_event(const std::string& id);
  // A close request: true keeps the window (the main window is only hidden).
  bool on_window_close(const std::string& label);
  std::optional<CommandAnswer> on_command(const CommandCall& call);
  // The orderly end: the modules (ending those that do not stop in time), the server and the
  // store's final commit; `code`, or 1 when that commit failed.
  int finish(int code);

  uint16_t port() const { return port_; }
  const std::shared_ptr<SharedManagerState>& manager() const { return manager_; }

 private:
  void open_folder(const std::filesystem::path& file, const char* what);

  Shell& shell_;
  CliArgs args_;
  const ApplicationContext& context_;
  AutostartRegistry& registry_;
  uint16_t port_ = 0;
  std::unique_ptr<StartAtLogin> autostart_;
  std::unique_ptr<Commands> commands_;
  std::unique_ptr<ServerRun> server_run_;
  std::shared_ptr<SharedManagerState> manager_;
};

// The module manager's view of the windowed interface: notifications, the module-alert window and
// the tray menu, each posted to the main loop.
std::shared_ptr<ManagerUi> windowed_ui(Shell& shell, StartAtLogin& autostart);

}  // namespace zv::desktop
