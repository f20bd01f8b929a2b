// The error of server/ calls that fail with a text alone (start-up steps, the device id, the
// listening socket, route tables): what the user or the log is shown, byte for byte.
#pragma once

#include "platform/error_text.h"

namespace zv::server {

struct ServerError : platform::ErrorText {
  using ErrorText::ErrorText;
};

}  // namespace zv::server
