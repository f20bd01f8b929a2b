// Starting the running program again in this process, with the same arguments.
#pragma once

#include <string>

namespace zv::platform {

// Replaces the process with a fresh start of its own program and command line; returns only when
// that failed, with the reason.
std::string exec_self_again();

}  // namespace zv::platform
