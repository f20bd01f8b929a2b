/*
 * Checks, repairs and trims text by stepping through it with decode_utf8, which yields a code
 * point and its length, or nothing for ill-formed bytes. The loops advance by that length and
 * differ in what a failure does: validation gives up, the lossy conversion substitutes, trimming
 * stops.
 */
#include "platform/utf8.h"

namespace zv::platform {

size_t ill_formed_utf8_length(std::string_view text, size_t pos) {
  auto byte = [&](size_t k) -> unsigned {
    // Past the end comes 0x100, above every accepted range, so a truncated sequence stops the loop
    // at its first missing byte.
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0x100;
  };
  const unsigned lead = byte(pos);
  size_t length;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the second byte has a narrower range: after E0, 80 would make an overlong form, so E0
    // 80 AF gives 1.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  for (size_t k = 1; k < length; ++k) {
    const unsigned b = byte(pos + k);
    if (b < low || b > high) return k;
    low = 0x80;
    high = 0xBF;
  }
  return length;  // not reached for bytes decode_utf8 refused
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    if (auto cp = decode_utf8(bytes, pos)) {
      out.append(bytes.substr(pos, cp->length));
      pos += cp->length;
    } else {
      out += "\xEF\xBF\xBD";
      // A single byte is skipped, so a truncated E2 82 becomes two U+FFFD.
      ++pos;
    }
  }
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy_utf8(out, bytes);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    auto cp = decode_utf8(text, pos);
    if (!cp) return false;
    pos += cp->length;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto cp = decode_utf8(text, begin);
    if (!cp || !is_unicode_space(cp->value)) break;
    begin += cp->length;
  }
  size_t end = text.size();
  while (end > begin) {
    // The last code point starts at the last byte that is no continuation byte.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto cp = decode_utf8(text, start);
    // A character that stops short of `end` has stray continuation bytes after it; they are no
    // space and stay.
    if (!cp || start + cp->length != end || !is_unicode_space(cp->value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zv::platform
