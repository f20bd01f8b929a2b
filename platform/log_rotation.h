// Moving a program's log file aside when it starts: the file becomes "{stem}.{local time
// %Y-%m-%d_%H-%M-%S}.log" in its folder, and of the moved-aside copies there ("{stem}.*.log")
// only the `kept` newest by modification time stay. No other name in the folder is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace zv::platform {

// The programs' rotation: a log file over 32 MiB is moved aside at start, and the five newest
// moved-aside copies are kept.
inline constexpr std::uintmax_t kLogRotateBytes = 32ull * 1024 * 1024;
inline constexpr size_t kRotatedLogsKept = 5;

// How the pruning takes a folder listing it cannot read.
enum class ListingFaults {
  kSkip,  // an entry that cannot be read is passed over; a broken listing ends the pruning early
  kFail,  // either is the rotation's failure
};

// Moves `log_file` (which has a parent folder and a stem) aside and prunes the older copies; the
// system's error when a step fails.
std::expected<void, std::error_code> move_log_aside(const std::filesystem::path& log_file,
                                                    size_t kept, ListingFaults faults);

}  // namespace zv::platform
