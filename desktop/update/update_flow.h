// The once-per-start update check of the windowed mode and the download that follows it: a
// notification and an automatic download, or a dialog that asks first; then the progress window,
// the install, and the offer to restart (or the failure). The check and the download run on
// threads of their own; every user-interface step is posted to the shell's main loop.
#pragma once

#include "desktop/shell/shell.h"
#include "desktop/update/updater.h"

namespace zv::desktop {

// ZV_DISABLE_AUTO_UPDATE holds 1, true, yes or on (any case): no update check runs.
bool auto_update_disabled();

// The check; returns once it has ended, with an automatic download run to its end too (a
// download the person approves in the dialog runs on a thread of its own).
void check_for_updates(Shell& shell, const UpdateOptions& options, bool auto_download);

// Downloads and installs `update`, showing progress, then offers the restart.
void download_and_install_update(Shell& shell, const UpdateOptions& options, const Update& update);

}  // namespace zv::desktop
