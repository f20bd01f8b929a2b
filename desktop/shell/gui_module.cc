/*
 * Turns the module bytes embedded in the executable into a working window shell. load_gui_shell
 * picks one of two static Module records by the webviews flag, load_module maps it and finds its
 * entry, and that entry builds a new shell on each call. The outcome of the load, good or bad,
 * stays in the record, so later calls reuse it and a failed load is not tried again.
 */
#include "desktop/shell/gui_module.h"

#include <mutex>
#include <string>

#include "desktop/config/dirs.h"
#include "platform/memory_module.h"

// The modules' bytes, placed into zv-desktop's file at its link (gui_module_bytes.S); absent from
// the test programs, which link the shell directly.
extern "C" {
// Weak, so that a link without the bytes still succeeds; the addresses are then null, which
// load_module tests before it uses them.
extern const unsigned char zv_desktop_gui_module_start[] __attribute__((weak));
extern const unsigned char zv_desktop_gui_module_end[] __attribute__((weak));
extern const unsigned char zv_desktop_tray_module_start[] __attribute__((weak));
extern const unsigned char zv_desktop_tray_module_end[] __attribute__((weak));
}

namespace zv::desktop {
namespace {

using CreateShell = GuiShell* (*)(const GuiShellOptions*, std::string*);

// One of the two modules, loaded once: the one with webviews (windowed mode) or the one without
// (mini mode).
struct Module {
  Module(const char* module_name, const unsigned char* first, const unsigned char* last)
      : name(module_name), start(first), end(last) {}
  const char* name;
  const unsigned char* start;
  const unsigned char* end;
  std::once_flag once;
  // Starts as an error and holds a function only after a complete load.
  std::expected<CreateShell, DesktopError> create = std::unexpected(DesktopError());
};

std::expected<CreateShell, DesktopError> load_module(Module& m) {
  std::call_once(m.once, [&m] {
    if (m.start == nullptr || m.end == nullptr) {
      m.create = std::unexpected("this zv-desktop was built without its window shell");
      return;
    }
    auto module = zv::platform::load_module_from_memory(m.name, std::span(m.start, m.end));
    if (!module) {
      m.create = std::unexpected(module.error().text());
      return;
    }
    // The symbol is untyped, so CreateShell has to match the extern "C" entry in gui_entry.cc
    // exactly; the compiler cannot check one against the other.
    auto create = reinterpret_cast<CreateShell>(
        zv::platform::module_symbol(*module, "zv_desktop_gui_create"));
    if (create == nullptr) {
      m.create = std::unexpected("the window shell module has no entry");
      return;
    }
    m.create = create;
  });
  return m.create;
}

Module& module_for(bool webviews) {
  static Module with_webviews("zv-desktop-gui", zv_desktop_gui_module_start,
                              zv_desktop_gui_module_end);
  static Module without("zv-desktop-tray", zv_desktop_tray_module_start,
                        zv_desktop_tray_module_end);
  return webviews ? with_webviews : without;
}

}  // namespace

GuiShellOptions gui_shell_options(const std::string& profile, bool webviews,
                                  std::vector<PageScheme> pages) {
  return {autostart_app_name(profile), desktop_cache_dir() / "icons", webviews, std::move(pages)};
}

std::expected<std::unique_ptr<GuiShell>, DesktopError> load_gui_shell(
    const GuiShellOptions& options) {
  auto create = load_module(module_for(options.webviews));
  if (!create) return std::unexpected(create.error());
  std::string error;
  // The entry reports failure as a null pointer with its text in `error`. On success it has
  // released the shell, so the raw pointer is owned here and must go into a unique_ptr.
  GuiShell* shell = (*create)(&options, &error);
  if (shell == nullptr) return std::unexpected(error);
  return std::unique_ptr<GuiShell>(shell);
}

}  // namespace zv::desktop
