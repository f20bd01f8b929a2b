/*
 * Judges a file by the type bits the system reports and words a refusal for a person. Both openers
 * ask fstat about the descriptor they already hold, so a name swapped after the open cannot change
 * the answer. check_regular_file only looks and closes again, while open_never_blocking hands its
 * descriptor on to the caller, who then closes it.
 */
#include "platform/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace zv::platform {

namespace fs = std::filesystem;

namespace {

fs::file_type type_of(mode_t mode) {
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISLNK(mode)) return fs::file_type::symlink;
  if (S_ISFIFO(mode)) return fs::file_type::fifo;
  if (S_ISSOCK(mode)) return fs::file_type::socket;
  if (S_ISCHR(mode)) return fs::file_type::character;
  if (S_ISBLK(mode)) return fs::file_type::block;
  return fs::file_type::unknown;
}

std::string refusal(fs::file_type type) {
  return "is a " + std::string(file_type_name(type)) + ", not a regular file";
}

}  // namespace

std::string_view file_type_name(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
      return "regular file";
    case fs::file_type::directory:
      return "directory";
    case fs::file_type::symlink:
      return "symbolic link";
    case fs::file_type::fifo:
      return "FIFO";
    case fs::file_type::socket:
      return "socket";
    case fs::file_type::character:
      return "character device";
    case fs::file_type::block:
      return "block device";
    default:
      break;
  }
  return "file of unknown type";
}

std::expected<void, std::string> check_regular_file(const fs::path& path) {
  // O_NOCTTY keeps a terminal device found at the path from becoming the controlling terminal of
  // this process.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Saved at once: the lstat below may overwrite errno, and this value still picks the message
    // when lstat fails.
    const int error = errno;
    // O_NOFOLLOW reports a final link as ELOOP; a socket cannot be opened at all (ENXIO).
    struct stat st {};
    if ((error == ELOOP || error == ENXIO) && ::lstat(path.c_str(), &st) == 0) {
      return std::unexpected(refusal(type_of(st.st_mode)));
    }
    return std::unexpected(std::error_code(error, std::generic_category()).message());
  }
  struct stat st {};
  const int stat_result = ::fstat(fd, &st);
  // Taken before close, which may change errno; it counts only when fstat failed.
  const int error = errno;
  ::close(fd);
  if (stat_result != 0)
    return std::unexpected(std::error_code(error, std::generic_category()).message());
  if (!S_ISREG(st.st_mode)) return std::unexpected(refusal(type_of(st.st_mode)));
  return {};
}

// A FIFO opened with O_WRONLY and no reader already fails in open with ENXIO, so the caller sees
// the same code whichever step refuses it.
int open_never_blocking(const char* path, int flags, int mode) {
  const int fd = ::open(path, flags | O_NONBLOCK, static_cast<mode_t>(mode));
  if (fd < 0) return fd;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    ::close(fd);
    // Set after close, so that close cannot replace it.
    errno = ENXIO;
    return -1;
  }
  return fd;
}

}  // namespace zv::platform
