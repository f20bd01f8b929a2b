// The error of http/ calls that fail with a text alone (the listening socket, route tables): what
// the user or the log is shown, byte for byte.
#pragma once

#include "platform/error_text.h"

namespace zv::http {

struct HttpError : platform::ErrorText {
  using ErrorText::ErrorText;
};

}  // namespace zv::http
