// The two values the windowed set-up publishes while other threads may already wait for them: the
// application handle (the window shell) and the tray icon's id. Each is set once; a waiter blocks
// until it is there. In daemon and mini mode neither is ever set, so nothing may wait for them.
#pragma once

#include <string>

namespace zv::desktop {

class Shell;

// A second handle is dropped silently.
void set_app_handle(Shell* shell);
// The published handle; fatal "HANDLE not initialized" when there is none.
Shell& app_handle();
bool has_app_handle();

// A second id is fatal ("failed to set TRAY_ID").
void set_tray_id(std::string id);
const std::string& wait_for_tray_id();

}  // namespace zv::desktop
