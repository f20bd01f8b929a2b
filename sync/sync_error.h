// The error of zv-sync's steps that fail with a text alone (its configuration, the sync folders,
// the stores it opens, a pass): what the user or the log is shown, byte for byte.
#pragma once

#include "platform/error_text.h"

namespace zv::sync {

struct SyncError : platform::ErrorText {
  using ErrorText::ErrorText;
};

}  // namespace zv::sync
