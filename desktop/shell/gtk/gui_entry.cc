// The entry of the window-shell module: zv-desktop finds this one function by name once it has
// loaded the module, and gets its window shell from it.
#include "desktop/shell/callback_guard.h"
#include "desktop/shell/gtk/gtk_shell.h"

extern "C" __attribute__((visibility("default"))) zv::desktop::GuiShell* zv_desktop_gui_create(
    const zv::desktop::GuiShellOptions* options, std::string* error) {
  return zv::desktop::run_guarded("the window shell's start", [&]() -> zv::desktop::GuiShell* {
    auto made = zv::desktop::GtkShell::create(*options);
    if (!made) {
      *error = made.error().message;
      return nullptr;
    }
    return made->release();
  });
}
