// The mini mode's tray: its menu as data, built whole from a snapshot of the modules; its tooltip;
// and what each item does. Module items carry the id "module:<name>"; a click toggles the module,
// and the manager's next snapshot rebuilds the menu from the modules' real states.
#pragma once

#include <memory>
#include <string>

#include "desktop/modules/manager.h"
#include "desktop/shell/shell.h"

namespace zv::desktop {

// Open Dashboard; separator; "Modules" (check items for the modules with a run state, checked when
// running, then plain items for those never started, each in name order); separator; Open config
// folder; Open log folder; separator; Quit Zorvek.
Menu build_mini_menu(const ModuleStates& states);

// Builds the tray from the compiled-in icon; a failure is fatal, as the mini tray is the mode's
// only interface. Gives the tray's id.
std::string create_mini_tray(Shell& shell, const ModuleStates& states, const std::string& profile);

// Replaces the tray's whole menu; a failure is logged and the old menu stays.
void refresh_mini_menu(Shell& shell, const std::string& tray_id, const ModuleStates& states);

enum class MiniMenuResult { kContinue, kQuit };

// Performs the action of the item `id` (compared byte for byte).
MiniMenuResult on_mini_menu_event(Shell& shell, const std::string& id,
                                  const std::string& dashboard_url,
                                  const std::shared_ptr<SharedManagerState>& manager);

}  // namespace zv::desktop
