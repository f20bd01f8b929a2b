// The error of zv-desktop's own steps that fail with a text alone (the shell, start at login,
// updates, the user configuration, start-up): what the user or the log is shown, byte for byte.
#pragma once

#include "platform/error_text.h"

namespace zv::desktop {

struct DesktopError : platform::ErrorText {
  using ErrorText::ErrorText;
};

}  // namespace zv::desktop
