// The computer's name: its DNS host name without the domain, asked of the system anew on every
// call. A name that is not valid UTF-8 becomes "unknown". When the system cannot report a name the
// call fails with the system's error text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/error_text.h"
#include "platform/utf8.h"  // is_valid_utf8, for older callers

namespace zv::platform {

std::expected<std::string, PlatformError> machine_hostname();

// The host-name rule applied to a raw name as the system reports it: the part before the first
// ".", or "unknown" when that part is not valid UTF-8.
std::string hostname_from_raw(std::string_view raw);

}  // namespace zv::platform
