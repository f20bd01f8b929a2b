// The module-alert window: one row per module that stopped unexpectedly, is being restarted, was
// given up or came back, with its state and latest message. The page comes from the program
// itself (scheme zv-module-alert); the program talks to it through window.__zvModuleAlert, which a
// queue stub provides until the page's own script has run. Call on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "desktop/shell/shell.h"

namespace zv::desktop {

inline constexpr char kModuleAlertLabel[] = "module-alert";
// The scheme of the page, served by the program itself.
inline constexpr char kModuleAlertScheme[] = "zv-module-alert";

std::string_view module_alert_page();
// The initialization script: queues setStatus calls until the page hands over its implementation.
std::string_view module_alert_queue_stub();
WindowDefinition module_alert_window_definition();

// The one statement that sets a module's status in the page.
std::string module_alert_status_script(const std::string& name, const std::string& text, bool ok);

// Shows the window with this status, creating it when needed.
void open_module_alert_window(Shell& shell, const std::string& name, const std::string& text,
                              bool ok);
// Sets the status only when the window is open.
void update_module_alert(Shell& shell, const std::string& name, const std::string& text, bool ok);
void set_module_alert_status(Shell& shell, const std::string& name, const std::string& text,
                             bool ok);

}  // namespace zv::desktop
