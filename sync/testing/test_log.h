// The sync tests' log capture: the test-support library's, lines as "[level] [target] message".
#pragma once

#include "testing/log_capture.h"

namespace zv::sync::testing {

using TestLog = zv::testing::LogCapture;

}  // namespace zv::sync::testing
