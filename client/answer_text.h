// The body of an answer read as text, and the event count read from it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "client/client_error.h"

namespace zv::client {

// `body` decoded to UTF-8. The encoding is named by the "charset" parameter of `content_type`
// (a WHATWG encoding label); without one, with a label that names no encoding, or with a
// Content-Type holding a byte other than tab or 0x20 to 0x7E, it is UTF-8. A byte order mark
// (UTF-8, UTF-16LE, UTF-16BE) at the start overrides the choice and is removed. Sequences that
// are not valid in the encoding become U+FFFD.
std::string decode_answer_text(std::string_view body, std::string_view content_type);

// The event count: Unicode white space around an optional "+" or "-" and ASCII digits, within the
// signed 64-bit range. Otherwise a `kParse` error whose detail tells why not: "cannot parse
// integer from empty string", "invalid digit found in string", "number too large to fit in target
// type" or "number too small to fit in target type".
std::expected<int64_t, ClientError> parse_event_count(std::string_view text);

}  // namespace zv::client
