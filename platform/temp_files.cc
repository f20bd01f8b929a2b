/*
 * Creates uniquely named files and folders by letting the C library fill in a name pattern and
 * create the entry in one step, so no other process can take the name in between. The three makers
 * differ in what they leave: a folder, a closed file or a descriptor alone.
 */
#include "platform/temp_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zv::platform {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::string pattern_for(std::string_view prefix) {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  return (folder / (std::string(prefix) + "XXXXXX")).string();
}

}  // namespace

std::expected<fs::path, std::error_code> make_private_temp_dir(std::string_view prefix) {
  std::string pattern = pattern_for(prefix);
  // mkdtemp writes the chosen name over the six X characters, so `pattern` afterwards holds the
  // real path.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_error());
  return fs::path(pattern);
}

std::expected<fs::path, std::error_code> make_private_temp_file(std::string_view prefix) {
  std::string pattern = pattern_for(prefix);
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  ::close(fd);
  return fs::path(pattern);
}

std::expected<int, std::error_code> open_nameless_temp_file(std::string_view prefix) {
  std::string pattern = pattern_for(prefix);
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  // The error is read before unlink could change errno.
  if (fd < 0) return std::unexpected(last_error());
  ::unlink(pattern.c_str());
  return fd;
}

}  // namespace zv::platform
