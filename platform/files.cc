/*
 * Reads, writes and inspects files through system calls, handing failures back as error values. A
 * durable write goes through write_file_durably, which fills a temporary file with write_all and
 * then puts it under the final name; rewrite_file_durably first works out the real target and mode
 * for it. Descriptors returned by open_for_writing and make_pipe belong to the caller, who ends
 * them with close_file.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/utf8.h"

namespace zv::platform {
namespace fs = std::filesystem;
namespace {

// Call it straight after the failing call, before another one can overwrite errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::expected<std::string, std::error_code> read_file(const fs::path& path) {
  std::error_code ec;
  // Opening a folder for reading can succeed and fail only at the read, so it is told apart first.
  // If this check itself fails, the open below gives the reason.
  if (fs::is_directory(path, ec)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(last_error());
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return std::move(content).str();
}

std::string TextReadError::text() const {
  return code ? code.message() : std::string(kInvalidUtf8Text);
}

std::expected<std::string, TextReadError> read_text_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(TextReadError{bytes.error()});
  if (!is_valid_utf8(*bytes)) return std::unexpected(TextReadError{});
  return std::move(*bytes);
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // The interruption came before any byte was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    // No progress without an error would otherwise loop forever.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    // After a short write of 4 bytes out of 10, the next round writes the remaining 6 from offset
    // 4.
    done += static_cast<size_t>(n);
  }
  return {};
}

std::expected<void, WriteError> write_file_durably(const fs::path& path, std::string_view bytes,
                                                   unsigned mode, Existing existing) {
  using Step = WriteError::Step;
  // The name lies beside the target because rename and link work only within one file system.
  // mkostemp overwrites the X's in place, so `temp` then holds the real name.
  std::string temp = path.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(WriteError{Step::kCreate, last_error()});
  // Every failure after creation leaves through here. The error code is an argument, so it is
  // taken from errno before close and unlink can change it.
  auto fail = [&](Step step, std::error_code code) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(WriteError{step, code});
  };
  if (auto written = write_all(fd, bytes); !written) return fail(Step::kWrite, written.error());
  // mkostemp creates the file with mode 0600; fchmod sets the exact bits, which the umask does not
  // reduce.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(Step::kMode, last_error());
  // Syncing must come before the rename, or a crash could leave the name on a file whose content
  // never reached the disk.
  if (::fsync(fd) != 0) return fail(Step::kSync, last_error());
  int closed = ::close(fd);
  // Keeps `fail` from closing the number again, when another thread may already have been given
  // it.
  fd = -1;
  if (closed != 0) return fail(Step::kWrite, last_error());
  if (existing == Existing::kReplace) {
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(Step::kRename, last_error());
  } else {
    // link() refuses an existing name, unlike rename().
    if (::link(temp.c_str(), path.c_str()) != 0) return fail(Step::kRename, last_error());
    ::unlink(temp.c_str());
  }
  // The rename itself must reach the disk too.
  fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<void, WriteError> rewrite_file_durably(const fs::path& path, std::string_view bytes) {
  fs::path target = path;
  unsigned mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // Drops the file type and keeps the permission and special bits: 0100640 becomes 0640.
    mode = st.st_mode & 07777;
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) target = resolved;
  }
  return write_file_durably(target, bytes, mode);
}

std::optional<uint64_t> free_bytes(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // Counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096 bytes
  // give 4096000.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

std::expected<int, std::error_code> open_for_writing(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(last_error());
  return fd;
}

std::expected<uint64_t, std::error_code> open_file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  return static_cast<uint64_t>(st.st_size);
}

std::expected<size_t, std::error_code> read_at(int fd, uint64_t offset, char* out, size_t size) {
  while (true) {
    // A count below `size` is no error, so a caller that needs the full range must call again with
    // a later offset.
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    return static_cast<size_t>(n);
  }
}

bool may_write(const fs::path& folder) { return !write_refusal(folder); }

std::optional<std::error_code> write_refusal(const fs::path& path) {
  if (::access(path.c_str(), W_OK) == 0) return std::nullopt;
  return last_error();
}

std::expected<FileIdentity, std::error_code> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  // One number per time, so 2 s and 5 ns become 2000000005.
  auto nanos = [](const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size), nanos(st.st_mtim), nanos(st.st_ctim)};
}

void close_file(int fd) {
  // Negative values are skipped, so the -1 of an unset PipeEnds may be passed.
  if (fd >= 0) ::close(fd);
}

void mark_descriptors_close_on_exec() {
#ifdef SYS_close_range
  // Covers everything from 3 upwards in one call; if the kernel refuses it, the loop below does
  // the work.
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  // Kernels before 5.11: one by one.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), fd);
    // Skips names that are not numbers, and the three standard streams, which a started program is
    // meant to inherit.
    if (failed != std::errc() || fd <= 2) continue;
    int flags = ::fcntl(fd, F_GETFD);
    // Negative flags mean the descriptor has closed since it was listed.
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

std::expected<PipeEnds, std::error_code> make_pipe() {
  // pipe2 sets the flag as it creates the ends, so a fork and exec in another thread cannot slip
  // in between and leak them.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  return PipeEnds{fds[0], fds[1]};
}

std::expected<size_t, std::error_code> read_some(int fd, char* out, size_t size) {
  while (true) {
    ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    return static_cast<size_t>(n);
  }
}

}  // namespace zv::platform
