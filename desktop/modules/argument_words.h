// Splits one argument text into words by the POSIX shell's rules for blanks, single quotes,
// double quotes and backslashes (no expansions).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/config/desktop_error.h"

namespace zv::desktop {

// The words, or "missing closing quote" when a quote (or a final backslash) is left open.
std::expected<std::vector<std::string>, DesktopError> split_argument_words(std::string_view text);

}  // namespace zv::desktop
