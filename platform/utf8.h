// UTF-8 checks and decoding for texts that come from outside: files, the environment, the
// command line, other programs.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zv::platform {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The code point that starts at `pos` and its length in bytes; empty when the bytes there are not
// well-formed UTF-8.
struct CodePoint {
  char32_t value;
  size_t length;
};
std::optional<CodePoint> decode_utf8(std::string_view text, size_t pos);

// Unicode's White_Space property.
bool is_unicode_space(char32_t c);

}  // namespace zv::platform
