// The computer's name: its DNS host name without the domain, asked of the system anew on every
// call. A name that is not valid UTF-8 becomes "unknown" (the server's rule), or, for the
// clients, its text with every ill-formed sequence replaced by U+FFFD. When the system cannot
// report a name the call fails with the system's error text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/error_text.h"
#include "platform/utf8.h"  // is_valid_utf8, for older callers

namespace zv::platform {

enum class InvalidHostname { kUnknown, kReplace };

std::expected<std::string, PlatformError> machine_hostname(
    InvalidHostname invalid = InvalidHostname::kUnknown);

// The host-name rule applied to a raw name as the system reports it: the part before the first
// ".", which when it is not valid UTF-8 becomes "unknown" or its lossy text.
std::string hostname_from_raw(std::string_view raw,
                              InvalidHostname invalid = InvalidHostname::kUnknown);

}  // namespace zv::platform
