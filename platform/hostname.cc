/*
 * Reads the system's host name and cuts the domain before judging the encoding, so bad bytes after
 * the first dot do not matter.
 */
#include "platform/hostname.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/utf8.h"

namespace zv::platform {

std::string hostname_from_raw(std::string_view raw, InvalidHostname invalid) {
  std::string_view name = raw.substr(0, raw.find('.'));
  if (is_valid_utf8(name)) return std::string(name);
  return invalid == InvalidHostname::kUnknown ? std::string("unknown") : lossy_utf8(name);
}

std::expected<std::string, PlatformError> machine_hostname(InvalidHostname invalid) {
  char buffer[HOST_NAME_MAX + 2] = {};
  // The last byte is held back and stays zero, so the text is terminated even if the name was
  // truncated.
  if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
    return std::unexpected(std::string("Failed to get the host name: ") + std::strerror(errno));
  }
  return hostname_from_raw(buffer, invalid);
}

}  // namespace zv::platform
