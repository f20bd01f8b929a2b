// UTF-8 checks, decoding and lossy conversion for texts that come from outside: files, the
// environment, the command line, other programs. This is the one UTF-8 decoder of the tree;
// decode_utf8 is inline because the JSON writer and the URL parser call it per character.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The code point that starts at `pos` and its length in bytes; empty when the bytes there are not
// well-formed UTF-8 (or `pos` is past the end).
struct CodePoint {
  char32_t value;
  size_t length;
};
inline std::optional<CodePoint> decode_utf8(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return CodePoint{b0, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (len > text.size() - pos) return std::nullopt;
  for (size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return CodePoint{cp, len};
}

// Where decode_utf8 fails at `pos`: the length of the maximal ill-formed subpart there (at least
// 1), the bytes that Unicode's recommended practice replaces by one U+FFFD.
size_t ill_formed_utf8_length(std::string_view text, size_t pos);

// `bytes` as text: every byte that is not part of well-formed UTF-8 becomes U+FFFD.
void append_lossy_utf8(std::string& out, std::string_view bytes);
std::string lossy_utf8(std::string_view bytes);

// Unicode's White_Space property.
bool is_unicode_space(char32_t c);

// `text` without the White_Space characters at its start and end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zv::platform
