// The computer's name: its DNS host name without the domain, asked of the system anew on every
// call. A name that is not valid UTF-8 becomes "unknown". When the system cannot report a name the
// call fails with the system's error text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zv::platform {

std::expected<std::string, std::string> machine_hostname();

// The host-name rule applied to a raw name as the system reports it: the part before the first
// ".", or "unknown" when that part is not valid UTF-8.
std::string hostname_from_raw(std::string_view raw);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace zv::platform
