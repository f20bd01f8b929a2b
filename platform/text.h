// Texts for diagnostics and logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::platform {

// A text between double quotes with debug escapes: a double quote or a backslash gets a
// backslash before it; NUL, line feed, carriage return and tab become \0, \n, \r and \t; other
// characters that do not show as themselves (controls, format characters such as U+200B,
// private-use and unassigned code points, separators other than the blank) and bytes that are
// not UTF-8 become \u{HEX}.
std::string debug_quote(std::string_view text);

// The text itself, without quotes, where its characters show as themselves; the others take the
// escapes of debug_quote (so a line feed is \n), and the double quote and the backslash stay as
// they are. For outside text inside a log line, which it then cannot break or forge.
std::string printable_text(std::string_view text);

// The two-character escape that JSON strings and TOML basic strings share for `c` (\" \\ \b \t \n
// \f \r), or an empty view when `c` has none.
constexpr std::string_view short_escape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return {};
  }
}

// A TOML basic string: between double quotes, with the quote and the backslash escaped, backspace,
// tab, line feed, form feed and carriage return as \b \t \n \f \r, the other control characters
// as \uXXXX; everything else, non-ASCII included, as it is. The one writer of TOML strings.
std::string toml_basic_string(std::string_view text);

// The text of a TOML file that does not parse: the parser's description, then " at line L column
// C" of where the fault begins.
std::string toml_parse_error_text(std::string_view description, uint64_t line, uint64_t column);

// The text in lower case by the Unicode mapping (final sigma included), root locale.
std::string lower_case(std::string_view text);

}  // namespace zv::platform
