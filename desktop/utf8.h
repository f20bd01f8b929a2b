// Small UTF-8 helpers for texts that come from the environment and the command line.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zv::desktop {

// The code point that starts at `pos` and its length in bytes; empty when the bytes there are not
// well-formed UTF-8.
struct CodePoint {
  char32_t value;
  size_t length;
};
std::optional<CodePoint> decode_utf8(std::string_view text, size_t pos);

// Unicode's White_Space property.
bool is_unicode_space(char32_t c);

}  // namespace zv::desktop
