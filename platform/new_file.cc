#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"

namespace zv::platform {

std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                    std::string_view bytes) {
  const auto sys_error = [] { return std::unexpected(std::error_code(errno, std::generic_category())); };
  std::string tmp = path.string() + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return sys_error();
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(written.error());
  }
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
    auto err = sys_error();
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  }
  ::close(fd);
  // link() refuses an existing name, unlike rename(): the check and the creation are one step.
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    auto err = sys_error();
    ::unlink(tmp.c_str());
    return err;
  }
  ::unlink(tmp.c_str());
  return {};
}

}  // namespace zv::platform
