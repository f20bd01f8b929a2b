// The window shell of the windowed and mini modes, from one of the two modules that zv-desktop
// carries inside its own file (built from desktop/shell/gtk): the windowed mode's with webviews,
// the mini mode's without, which maps no WebKit. Loaded on first use, so that the daemon never
// maps the toolkit, and replaced together with the program by an update, so that a new program
// never meets an old module.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "desktop/config/desktop_error.h"
#include "desktop/shell/shell.h"

namespace zv::desktop {

// The window shell of zv-desktop under `profile`: its tray icon named as the program is under that
// profile and written into the desktop's cache folder; with webviews that load `pages` from the
// program, or without webviews (mini mode).
GuiShellOptions gui_shell_options(const std::string& profile, bool webviews,
                                  std::vector<PageScheme> pages);

// The shell of the module that `options.webviews` asks for; the error when the module cannot be
// loaded or there is no display.
std::expected<std::unique_ptr<GuiShell>, DesktopError> load_gui_shell(
    const GuiShellOptions& options);

}  // namespace zv::desktop
