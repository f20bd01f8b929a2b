#include "server/device_id.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/hostname.h"
#include "server/dirs.h"

namespace zv::server {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::expected<void, ServerError> write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    done += static_cast<size_t>(n);
  }
  return {};
}

std::expected<void, ServerError> write_atomically(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("Failed to create " + tmp.string() + ": " + errno_text(errno));
  auto written = write_all(fd, text);
  if (written && ::fsync(fd) != 0) written = std::unexpected(errno_text(errno));
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return std::unexpected("Failed to write " + tmp.string() + ": " + written.error().message);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("Failed to rename " + tmp.string() + ": " + errno_text(err));
  }
  // Make the rename itself durable.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::expected<std::string, ServerError> new_uuid_v4() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof(b)) {
    ssize_t n = ::getrandom(b + got, sizeof(b) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("Failed to get random bytes: " + errno_text(errno));
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof(out),
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return std::string(out, 36);
}

std::expected<std::string, ServerError> device_id_in(const fs::path& folder) {
  fs::path path = folder / "device_id";
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  bool exists = !ec && st.type() != fs::file_type::not_found;
  if (exists) {
    if (st.type() == fs::file_type::directory) {
      return std::unexpected("Failed to read " + path.string() + ": Is a directory");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("Failed to open " + path.string() + ": " + errno_text(errno));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::unexpected("Failed to read " + path.string());
    std::string text = buffer.str();
    if (!platform::is_valid_utf8(text)) {
      return std::unexpected("Failed to read " + path.string() + ": not valid UTF-8");
    }
    return text;
  }
  auto id = new_uuid_v4();
  if (!id) return id;
  auto written = write_atomically(path, *id);
  if (!written) return std::unexpected(written.error());
  return id;
}

std::expected<std::string, ServerError> get_device_id() {
  auto folder = data_dir();
  if (!folder) {
    std::string message = folder.error().message();
    return std::unexpected(message.empty() ? "Unable to find the data folder" : message);
  }
  return device_id_in(*folder);
}

}  // namespace zv::server
