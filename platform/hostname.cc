#include "platform/hostname.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace zv::platform {

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string hostname_from_raw(std::string_view raw) {
  std::string_view name = raw.substr(0, raw.find('.'));
  if (!is_valid_utf8(name)) return "unknown";
  return std::string(name);
}

std::expected<std::string, std::string> machine_hostname() {
  char buffer[HOST_NAME_MAX + 2] = {};
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
    return std::unexpected(std::string("Failed to get the host name: ") + std::strerror(errno));
  }
  return hostname_from_raw(buffer);
}

}  // namespace zv::platform
