// The window shell of the windowed and mini modes, from the module that zv-desktop carries inside
// its own file (built from desktop/gui): loaded on first use, so that the daemon never maps the
// toolkit, and replaced together with the program by an update, so that a new program never
// meets an old module.
#pragma once

#include <expected>
#include <memory>

#include "desktop/startup/desktop_error.h"
#include "desktop/startup/shell.h"

namespace zv::desktop {

// The error when the module cannot be loaded or there is no display.
std::expected<std::unique_ptr<GuiShell>, DesktopError> load_gui_shell(
    const GuiShellOptions& options);

}  // namespace zv::desktop
