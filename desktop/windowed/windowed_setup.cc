/*
 * Sets up the windowed app and answers its tray, window and command events. setup() goes from
 * configuration to server, main window, module manager and tray, and an error ends it at once. The
 * manager reports through an interface object that posts its work to the shell's loop, so windows
 * and the tray menu are touched only there. Closing the main window hides it; the program ends
 * through the quit item, which stops the modules first.
 */
#include "desktop/windowed/windowed_setup.h"

#include <thread>

#include "desktop/config/dirs.h"
#include "desktop/config/fatal.h"
#include "desktop/config/user_config.h"
#include "desktop/shell/app_handle.h"
#include "desktop/update/update_flow.h"
#include "desktop/windowed/module_alert_ui.h"
#include "desktop/windowed/single_instance.h"
#include "desktop/windowed/tray_menu.h"
#include "platform/log.h"
#include "platform/panic.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;

auto log() { return zv::platform::logger("zv_desktop_lib"); }

// Runs in the page and sends outside links to the open_external command. A click may land on an
// element nested in a link, so the loop climbs to the enclosing A element. Addresses starting with
// one of the listed local hosts or own schemes are left to the page. The final `true` registers
// the listener for the capture phase, ahead of handlers on the link itself, and stopPropagation
// keeps those from seeing the click.
constexpr char kLinkRouter[] = R"JS((function () {
  var local = ["http://localhost", "https://localhost", "http://127.0.0.1", "https://127.0.0.1"];
  var inside = ["zv-module-alert:", "zv-update:", "about:"];
  function stays(href) {
    for (var i = 0; i < local.length; i++) {
      if (href.indexOf(local[i]) === 0) return true;
    }
    for (var j = 0; j < inside.length; j++) {
      if (href.indexOf(inside[j]) === 0) return true;
    }
    return false;
  }
  document.addEventListener("click", function (event) {
    var el = event.target;
    while (el && el.tagName !== "A") el = el.parentElement;
    if (!el) return;
    var href = el.href;
    if (!href || stays(href)) return;
    event.preventDefault();
    event.stopPropagation();
    if (window.zorvek && window.zorvek.invoke) {
      window.zorvek.invoke("open_external", { url: href }).catch(function () {});
    }
  }, true);
})();)JS";

// Carries the manager's calls over to the main thread. Each method copies its arguments into a
// posted closure, which also holds a shared pointer to this object, so both outlive the call. An
// instance must therefore be owned by a shared_ptr.
class WindowedUi final : public ManagerUi, public std::enable_shared_from_this<WindowedUi> {
 public:
  WindowedUi(Shell& shell, StartAtLogin& autostart) : shell_(shell), autostart_(autostart) {}

  void notification(const std::string& title, const std::string& message) override {
    shell_.post([self = shared_from_this(), title, message] {
      if (auto shown = self->shell_.notify(title, message); !shown) {
        manager_log()->error("Failed to send notification: {}", shown.error().text());
        return;
      }
      manager_log()->trace("Sent notification: title='{}', message preview='{}'", title,
                           first_line(message));
    });
  }

  void module_recovered(const std::string& name) override {
    shell_.post([self = shared_from_this(), name] {
      // A recovery only updates a window that is already open; it never brings one up.
      update_module_alert(self->shell_, name, "Back up and running again.", true);
    });
  }

  void module_alert(const std::string& name, const std::string& text, bool ok) override {
    shell_.post([self = shared_from_this(), name, text, ok] {
      open_module_alert_window(self->shell_, name, text, ok);
    });
  }

  void modules_changed(const ModuleStates& states) override {
    // The wait happens on the calling thread and not in the posted work: setup(), on the main
    // thread, sets the id only after it has started the manager, so waiting there could block the
    // very step that ends the wait.
    const std::string& tray = wait_for_tray_id();
    shell_.post([self = shared_from_this(), states, tray] { self->refresh(states, tray); });
  }

 private:
  static std::shared_ptr<spdlog::logger> manager_log() {
    return zv::platform::logger("zv_desktop_lib::manager");
  }

  // Main thread only.
  void refresh(const ModuleStates& states, const std::string& tray) {
    // The first call always rebuilds, since the cache is still empty, and so replaces the first
    // menu made by setup().
    if (cache_.needs_rebuild(states)) {
      Menu menu = module_tray_menu(states, autostart_.create_autostart_menu_item());
      if (auto set = shell_.set_tray_menu(tray, menu); !set)
        zv::platform::fatal_error("Failed to set tray menu");
      // Recorded only after the shell took the menu, so the cache describes what is really shown.
      cache_.built(states);
      manager_log()->trace("built tray menu");
      return;
    }
    for (const auto& [name, state] : states) {
      // Modules without a state have a plain item, which has no check mark to set.
      if (!state || !cache_.has_item(name)) continue;
      if (auto set = shell_.set_menu_checked(name, *state); !set) {
        manager_log()->error("Failed to update tray checked state for {}: {}", name,
                             set.error().text());
      }
    }
    manager_log()->trace("synced tray menu state");
  }

  // Held by reference, so the shell and the start-at-login object must outlive this one and the
  // closures that keep it alive.
  Shell& shell_;
  StartAtLogin& autostart_;
  // Used only in refresh(), on the main thread, and so needs no lock.
  TrayMenuCache cache_;
};

}  // namespace

// The profile "work" gives "zv-desktop (work)".
std::string main_window_title(const std::string& profile) {
  return profile == "default" ? "zv-desktop" : "zv-desktop (" + profile + ")";
}

std::string main_window_init_script() { return kLinkRouter; }

std::shared_ptr<ManagerUi> windowed_ui(Shell& shell, StartAtLogin& autostart) {
  // Made with make_shared because the methods call shared_from_this().
  return std::make_shared<WindowedUi>(shell, autostart);
}

WindowedApp::WindowedApp(Shell& shell, const CliArgs& args, const ApplicationContext& context,
                         AutostartRegistry& autostart)
    : shell_(shell), args_(args), context_(context), registry_(autostart) {}

WindowedApp::~WindowedApp() = default;

// The order matters: later steps use the objects, port and URL that earlier ones made. An error
// returns at once and leaves the remaining members unset, which the quit item and finish() allow
// for.
std::expected<void, DesktopError> WindowedApp::setup() {
  using Fail = std::unexpected<std::string>;
  // Comes first because the second-launch handler and the threads started below reach the shell
  // through this handle.
  set_app_handle(&shell_);
  const UserConfig& config = user_config();
  if (user_config_malformed()) {
    shell_.message_dialog("Error", "Malformed config file. Using default config.",
                          DialogKind::kError);
  }
  autostart_ = std::make_unique<StartAtLogin>(registry_, &shell_, config_file_path(), config);
  autostart_->remove_leftover_run_value(args_.profile);
  autostart_->sync_autostart_with_config();

  // The server: its configuration, the store, the port; a busy port is told in a dialog the
  // person answers before the process ends.
  auto run = ServerRun::assemble(RunMode::kWindowed, tray_mode_wording(DbPathReason::kAppended),
                                 args_, config);
  if (!run) {
    // Only a busy port gets a dialog here; other errors go to the caller alone.
    if (run.error().busy_port) {
      shell_.message_dialog_and_wait("Error", run.error().text(), DialogKind::kError);
    }
    return Fail(run.error().text());
  }
  server_run_ = std::move(*run);
  port_ = server_run_->port();
  const std::string url = server_run_->dashboard_url();
  // The windowed mode neither waits for the server nor reacts to its end.
  server_run_->serve(nullptr);

  // The main window, hidden until it is asked for.
  WindowDefinition main;
  main.label = "main";
  main.url = url;
  main.title = main_window_title(args_.profile);
  main.width = 800;
  main.height = 600;
  // The window exists from the start even while hidden, because the tray's open item treats a
  // missing one as fatal.
  main.visible = false;
  main.init_script = main_window_init_script();
  if (auto made = shell_.create_window(main); !made) return Fail("Failed to create main window");

  // The module manager; it reaches the interface only through the main loop.
  commands_ = std::make_unique<Commands>(context_, port_, *autostart_, shell_);
  shell_.set_command_handler([this](const CommandCall& call) { return on_command(call); });
  shell_.set_close_handler([this](const std::string& label) { return on_window_close(label); });
  manager_ = server_run_->start_manager(windowed_ui(shell_, *autostart_));

  // The tray with its first menu.
  Menu menu = first_tray_menu(autostart_->create_autostart_menu_item());
  if (context_.default_window_icon.rgba.empty()) return Fail("Failed to get window icon");
  auto tray = shell_.create_tray(tray_tooltip(args_.profile), context_.default_window_icon, menu);
  if (!tray) return Fail("Failed to create tray");
  // Lets a modules_changed() call that is waiting for the id go on to post its menu work.
  set_tray_id(*tray);
  shell_.set_menu_handler([this](const std::string& id) { on_tray_menu_event(id); });

  // The window shows at once only when started at login and not minimized.
  if (config.autostart.enabled && !config.autostart.minimized && shell_.has_window("main")) {
    if (auto shown = shell_.show_window("main"); !shown) return Fail("Failed to show main window");
  }
  // The welcome of a first run, and the watcher of the signal file a second launch writes.
  spawn_first_run_thread();
  spawn_lock_file_watcher(args_.profile);
  // The update check, once per start, on a thread of its own.
  spawn_thread([&shell = shell_, options = update_options(context_),
                auto_download = config.updates.auto_download] {
    check_for_updates(shell, options, auto_download);
  }).detach();
  return {};
}

void WindowedApp::open_folder(const fs::path& file, const char* what) {
  // Takes the path of a file and opens the folder around it. A bare name such as "config.toml" has
  // no parent and is passed on as it is.
  fs::path folder = file.has_parent_path() ? file.parent_path() : file;
  if (auto opened = shell_.open_path(folder); !opened) {
    std::string text = std::string("Failed to open ") + what + " folder: " + opened.error().text();
    log()->error("{}", text);
    shell_.message_dialog("Error", text, DialogKind::kError);
  }
}

// Also called with "quit" when a termination signal arrives. The fixed ids are tried first; any
// other id is taken as a module name, because the module items use the name as their id.
void WindowedApp::on_tray_menu_event(const std::string& id) {
  if (id == "open") {
    log()->trace("system tray received a open click");
    if (!shell_.has_window("main")) zv::platform::fatal_error("Main window not found");
    if (!shell_.show_window("main")) zv::platform::fatal_error("Failed to show window");
    if (!shell_.focus_window("main")) zv::platform::fatal_error("Failed to focus window");
  } else if (id == "quit") {
    log()->trace("quit clicked!");
    if (!manager_) {  // a signal before the set-up got that far
      shell_.exit(0);
      return;
    }
    // The lock is held while the modules are stopped, so that other users of the manager's state
    // can't change it halfway. The exit is requested only after that.
    std::lock_guard lock(manager_->mutex());
    stop_all_modules(manager_->state());
    shell_.exit(0);
  } else if (id == "autostart") {
    autostart_->toggle_autostart_from_tray();
  } else if (id == "log_folder") {
    open_folder(log_file_path(), "log");
  } else if (id == "config_folder") {
    open_folder(config_file_path(), "config");
  } else {
    toggle_module(manager_, id);
  }
}

// Only the main window is kept: it is hidden and true is returned, so the tray can show it again
// later. For other labels the answer is false and nothing is done here.
bool WindowedApp::on_window_close(const std::string& label) {
  if (label != "main") return false;
  if (!shell_.hide_window("main")) zv::platform::fatal_error("Failed to hide main window");
  return true;
}

std::optional<CommandAnswer> WindowedApp::on_command(const CommandCall& call) {
  return commands_->invoke(call);
}

int WindowedApp::finish(int code) {
  // When set-up ended before the server was assembled, there is nothing to wind up and the code
  // passes through unchanged.
  if (!server_run_) return code;
  return server_run_->finish(code);
}

}  // namespace zv::desktop
