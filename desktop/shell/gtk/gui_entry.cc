// The entry of the window-shell modules: zv-desktop finds this one function by name once it has
// loaded a module, and gets its window shell from it. The windowed mode's module is built with
// ZV_GUI_WEBVIEWS and carries the webviews; the mini mode's is built without and maps no WebKit.
#include "desktop/shell/callback_guard.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/gtk_windows.h"

namespace {

#if ZV_GUI_WEBVIEWS
constexpr zv::desktop::MakeGtkWindows kWindows = &zv::desktop::make_webview_windows;
#else
constexpr zv::desktop::MakeGtkWindows kWindows = nullptr;
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) zv::desktop::GuiShell* zv_desktop_gui_create(
    const zv::desktop::GuiShellOptions* options, std::string* error) {
  return zv::desktop::run_guarded("the window shell's start", [&]() -> zv::desktop::GuiShell* {
    auto made = zv::desktop::GtkShell::create(*options, kWindows);
    if (!made) {
      *error = made.error().text();
      return nullptr;
    }
    return made->release();
  });
}
