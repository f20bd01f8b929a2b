#include "desktop/shell/gui_module.h"

#include <mutex>
#include <string>

#include "desktop/config/dirs.h"
#include "platform/memory_module.h"

// The module's bytes, placed into zv-desktop's file at its link (gui_module_bytes.S); absent from
// the test programs, which link the shell directly.
extern "C" {
extern const unsigned char zv_desktop_gui_module_start[] __attribute__((weak));
extern const unsigned char zv_desktop_gui_module_end[] __attribute__((weak));
}

#if defined(__SANITIZE_ADDRESS__)
// The toolkit and the web engine come with the module, loaded at run time, so their thread-local
// storage is dynamic, which the leak checker's walk of thread-local storage cannot follow (its
// tracer crashes at the end of a windowed run): that storage is left out of the scan, and the
// loader's own tables, held only where the scan no longer looks, are not reported.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

// The toolkit, the web engine and the libraries below them keep their one-time allocations until
// the process ends; the leak checker of a sanitizer build reports only the program's own.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
         "leak:libayatana\nleak:libdbusmenu\nleak:libnotify.so\nleak:libharfbuzz.so\n"
         "leak:libgdk_pixbuf\nleak:libX11.so\nleak:libatk\nleak:libepoxy.so\n"
         "leak:zv-desktop-gui\nleak:ld-linux-x86-64.so\n";
}
#endif

namespace zv::desktop {
namespace {

using CreateShell = GuiShell* (*)(const GuiShellOptions*, std::string*);

std::expected<CreateShell, DesktopError> load_module() {
  static std::once_flag once;
  static std::expected<CreateShell, DesktopError> loaded = std::unexpected(DesktopError());
  std::call_once(once, [] {
    if (zv_desktop_gui_module_start == nullptr || zv_desktop_gui_module_end == nullptr) {
      loaded = std::unexpected("this zv-desktop was built without its window shell");
      return;
    }
    std::span<const unsigned char> bytes(zv_desktop_gui_module_start, zv_desktop_gui_module_end);
    auto module = zv::platform::load_module_from_memory("zv-desktop-gui", bytes);
    if (!module) {
      loaded = std::unexpected(module.error().message);
      return;
    }
    auto create = reinterpret_cast<CreateShell>(
        zv::platform::module_symbol(*module, "zv_desktop_gui_create"));
    if (create == nullptr) {
      loaded = std::unexpected("the window shell module has no entry");
      return;
    }
    loaded = create;
  });
  return loaded;
}

}  // namespace

GuiShellOptions gui_shell_options(const std::string& profile, bool webviews,
                                  std::vector<PageScheme> pages) {
  return {autostart_app_name(profile), desktop_cache_dir() / "icons", webviews, std::move(pages)};
}

std::expected<std::unique_ptr<GuiShell>, DesktopError> load_gui_shell(
    const GuiShellOptions& options) {
  auto create = load_module();
  if (!create) return std::unexpected(create.error());
  std::string error;
  GuiShell* shell = (*create)(&options, &error);
  if (shell == nullptr) return std::unexpected(error);
  return std::unique_ptr<GuiShell>(shell);
}

}  // namespace zv::desktop
