/*
 * Reports module trouble in a small always-on-top window. A status travels as one JavaScript
 * statement: the values are turned into string literals, and the shell evaluates the statement in
 * the window under a fixed label. Opening first makes sure the window exists, while updating does
 * nothing when it doesn't. The window starts with a queue stub as its initialization script, so a
 * status can be sent as soon as the window has been created.
 */
#include "desktop/windowed/module_alert_ui.h"

#include "desktop/shell/embedded_file.h"
#include "desktop/shell/script_string.h"
#include "platform/log.h"

// The page of the scheme, module_alert.html.
ZV_EMBEDDED_FILE(zv_module_alert_html, ZV_MODULE_ALERT_HTML);

namespace zv::desktop {
namespace {

auto log() { return zv::platform::logger("zv_desktop_lib::module_alert_ui"); }

}  // namespace

std::string_view module_alert_page() { return zv_module_alert_html; }
std::string_view module_alert_queue_stub() {
  // Built once and kept for the life of the process, because callers get a view into this string,
  // not a copy.
  static const std::string stub = queue_stub_script("__zvModuleAlert", {"setStatus"});
  return stub;
}

WindowDefinition module_alert_window_definition() {
  WindowDefinition definition;
  definition.label = kModuleAlertLabel;
  definition.url = std::string(kModuleAlertScheme) + "://localhost/";
  definition.title = "Zorvek";
  definition.width = 440;
  definition.height = 320;
  definition.visible = true;
  definition.resizable = true;
  definition.minimizable = false;
  definition.maximizable = false;
  definition.always_on_top = true;
  definition.centered = true;
  definition.init_script = module_alert_queue_stub();
  return definition;
}

std::string module_alert_status_script(const std::string& name, const std::string& text, bool ok) {
  // The `&&` makes the statement do nothing where the page object is missing. With ok false the
  // third argument is "warning", with ok true it is "ok".
  return "window.__zvModuleAlert && window.__zvModuleAlert.setStatus(" +
         script_string(name, "unknown") + ", " + script_string(text, "Something went wrong.") +
         ", " + script_string(ok ? "ok" : "warning", "warning") + ");";
}

void set_module_alert_status(Shell& shell, const std::string& name, const std::string& text,
                             bool ok) {
  shell.eval_script(
      kModuleAlertLabel, module_alert_status_script(name, text, ok),
      [](const std::string& error) { log()->warn("Failed to update module-alert UI: {}", error); });
}

void open_module_alert_window(Shell& shell, const std::string& name, const std::string& text,
                              bool ok) {
  // The results of showing and focusing are dropped on purpose: the status is still sent when
  // either fails.
  auto bring_up = [&] {
    (void)shell.show_window(kModuleAlertLabel);
    (void)shell.focus_window(kModuleAlertLabel);
    set_module_alert_status(shell, name, text, ok);
  };
  if (shell.has_window(kModuleAlertLabel)) {
    bring_up();
    return;
  }
  auto built = shell.create_window(module_alert_window_definition());
  if (built) {
    set_module_alert_status(shell, name, text, ok);
    log()->info("Opened module-alert window for {}", name);
  } else if (shell.has_window(kModuleAlertLabel)) {
    // Creation failed, yet a window with this label exists by now, so it is treated like one that
    // was already open.
    bring_up();
  } else {
    log()->warn("Failed to create module-alert window: {}", built.error().text());
  }
}

void update_module_alert(Shell& shell, const std::string& name, const std::string& text, bool ok) {
  if (shell.has_window(kModuleAlertLabel)) set_module_alert_status(shell, name, text, ok);
}

}  // namespace zv::desktop
