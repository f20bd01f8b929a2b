/*
 * Fills the caller's buffer from getrandom, asking for the remainder after a short read and again
 * after an interrupted call; a size of 0 succeeds without a call.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace zv::platform {

std::expected<void, std::error_code> random_bytes(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace zv::platform
