// The error of zv-notify's steps that fail with a text alone (its configuration, the queue, the
// queries it asks of the server, the intake): what the user or the log is shown, byte for byte.
#pragma once

#include "platform/error_text.h"

namespace zv::notify {

struct NotifyError : platform::ErrorText {
  using ErrorText::ErrorText;
};

}  // namespace zv::notify
