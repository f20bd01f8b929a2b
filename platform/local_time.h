// Wall-clock instants shown in the user's local time, as log lines and file names show them.
#pragma once

#include <chrono>
#include <string>

namespace zv::platform {

// `time` in the local time zone through a strftime `pattern` ("%Y-%m-%d %H:%M:%S").
std::string local_time_text(std::chrono::system_clock::time_point time, const char* pattern);

}  // namespace zv::platform
