/*
 * Prepares text for messages, comparison and TOML output. debug_quote and printable_text share one
 * escaping loop that walks code points and makes hidden characters visible; toml_basic_string
 * walks bytes instead and follows TOML's own escapes.
 */
#include "platform/text.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>

#include "platform/utf8.h"

namespace zv::platform {

namespace {

// Whether a code point shows as itself: not a control, format, private-use or unassigned code
// point, and not a line, paragraph or space separator other than the plain blank.
bool printable(char32_t cp) {
  if (cp == ' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// The escapes of debug_quote appended to `out`; the double quote and the backslash only when
// `quote_marks` holds.
void append_debug_escaped(std::string& out, std::string_view text, bool quote_marks) {
  size_t i = 0;
  while (i < text.size()) {
    auto decoded = decode_utf8(text, i);
    if (!decoded) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    char32_t cp = decoded->value;
    switch (cp) {
      case '"':
        out += quote_marks ? "\\\"" : "\"";
        break;
      case '\\':
        out += quote_marks ? "\\\\" : "\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (!printable(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
        } else {
          out.append(text.substr(i, decoded->length));
        }
    }
    i += decoded->length;
  }
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_debug_escaped(out, text, true);
  out += '"';
  return out;
}

// Backslashes stay single here, so a backslash followed by n looks the same as an escaped newline:
// the result is for reading, not for parsing back.
std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_debug_escaped(out, text, false);
  return out;
}

// The root locale keeps the result the same for every user: "I" becomes "i" even where the system
// language is Turkish.
std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string toml_parse_error_text(std::string_view description, uint64_t line, uint64_t column) {
  return std::string(description) + " at line " + std::to_string(line) + " column " +
         std::to_string(column);
}

std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (auto escape = short_escape(c); !escape.empty()) {
      out += escape;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace zv::platform
