// Texts for diagnostics and logs.
#pragma once

#include <string>
#include <string_view>

namespace zv::platform {

// A text between double quotes with debug escapes: a double quote or a backslash gets a
// backslash before it; NUL, line feed, carriage return and tab become \0, \n, \r and \t; other
// characters that do not show as themselves (controls, format characters such as U+200B,
// private-use and unassigned code points, separators other than the blank) and bytes that are
// not UTF-8 become \u{HEX}.
std::string debug_quote(std::string_view text);

// The text in lower case by the Unicode mapping (final sigma included), root locale.
std::string lower_case(std::string_view text);

}  // namespace zv::platform
