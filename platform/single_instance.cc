/*
 * Lets the holder of a lock file serve later launches over a Unix socket. claim either takes the
 * lock, binds the socket and starts a thread running serve, or sends its arguments with tell_owner
 * and reports how that went. The lock alone decides who owns; the socket is only the way to reach
 * the owner, so a process without a working socket still owns and says why in `detail`. Destroying
 * the InstanceOwner stops the thread first, then removes the socket, and lets go of the lock last.
 */
#include "platform/single_instance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/error_text.h"
#include "platform/thread.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

// A launch's message: its arguments and its working folder, each ended by a NUL byte.
constexpr size_t kMaxMessage = 256 * 1024;

// Call it straight after the failed call, before anything else can change errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::expected<sockaddr_un, std::error_code> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The path and its closing NUL must both fit: with the 108 bytes Linux gives sun_path, 107
  // characters pass and 108 are refused.
  if (p.size() >= sizeof addr.sun_path) {
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  }
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, so the loop goes on from `done`. MSG_NOSIGNAL turns a
    // peer that has gone into an EPIPE error instead of a SIGPIPE that could end the process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer shuts its side down, at most kMaxMessage bytes, waiting at most 2 s.
std::optional<std::string> read_message(int fd) {
  std::string data;
  char buf[4096];
  // A message of exactly 262144 bytes still gets one more round to see the end of the stream; one
  // byte more ends the loop and the message is dropped whole.
  while (data.size() <= kMaxMessage) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 2000);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
  return std::nullopt;
}

std::expected<void, PlatformError> tell_owner(const fs::path& socket_path,
                                              const std::vector<std::string>& args) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error().message());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error().message());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    // The text is built before close, which may change errno.
    std::string err = last_error().message();
    ::close(fd);
    return std::unexpected(err);
  }
  std::string message;
  // An empty argument still adds its NUL, so it survives the trip.
  for (const auto& a : args) message += a + '\0';
  std::error_code ec;
  message += fs::current_path(ec).string() + '\0';
  // serve reads until the end of the stream, so without this shutdown it would keep waiting and
  // never answer. Only the sending side closes; the answer still comes back.
  bool sent = write_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0;
  // The owner answers "ok" once it has taken the message.
  auto answer = sent ? read_message(fd) : std::nullopt;
  ::close(fd);
  if (!answer || *answer != "ok") return std::unexpected("the running instance did not answer");
  return {};
}

void serve(int listen_fd, int wake_fd, const SecondLaunchCallback& callback) {
  while (true) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listening socket, so a wish to stop wins over launches that are still
    // queued.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred peer{};
    socklen_t len = sizeof peer;
    bool same_user =
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid();
    std::optional<std::string> message = same_user ? read_message(fd) : std::nullopt;
    if (message) {
      write_all(fd, "ok");
      // Each NUL ends one part. With the arguments "--x" and "" from folder /a the bytes are
      // "--x", NUL, NUL, "/a", NUL, which gives the parts "--x", "" and "/a"; the last one is
      // taken off as the folder.
      std::vector<std::string> parts;
      size_t start = 0;
      for (size_t i = 0; i < message->size(); ++i) {
        if ((*message)[i] != '\0') continue;
        parts.push_back(message->substr(start, i - start));
        start = i + 1;
      }
      std::string folder;
      if (!parts.empty()) {
        folder = parts.back();
        parts.pop_back();
      }
      ::close(fd);
      // Runs after the close, because the other launch reads until the end of the stream and would
      // otherwise wait for the callback as well. The next launch is accepted only once the
      // callback returns.
      callback(std::move(parts), std::move(folder));
      continue;
    }
    ::close(fd);
  }
}

}  // namespace

InstanceOwner::InstanceOwner(FileLock lock, int listen_fd, fs::path socket_path)
    : lock_(std::move(lock)), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
}

// The thread uses both descriptors, so it is woken and joined before either is closed. The socket
// file goes while lock_ is still held, since members are destroyed after this body; unlinking
// later could remove the socket of the next owner.
InstanceOwner::~InstanceOwner() {
  if (listener_) {
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    listener_->join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::expected<InstanceClaim, std::error_code> InstanceClaim::claim(
    const fs::path& lock_path, const fs::path& socket_path, const std::vector<std::string>& args,
    SecondLaunchCallback on_second_launch) {
  InstanceClaim claim;
  auto lock = try_lock_file(lock_path);
  if (!lock) {
    // This error means that another holder has the lock; any other one means that the lock could
    // not be tried.
    if (lock.error() != std::errc::resource_unavailable_try_again) {
      return std::unexpected(lock.error());
    }
    // The owner may be between taking the lock and listening: a few tries over one second.
    std::string why;
    for (int i = 0; i < 20; ++i) {
      auto told = tell_owner(socket_path, args);
      if (told) {
        claim.outcome = Outcome::kForwarded;
        return claim;
      }
      why = told.error().text();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    claim.outcome = Outcome::kUnreachable;
    claim.detail = why;
    return claim;
  }
  // We hold the lock, so a socket file left at the path belongs to an instance that is gone.
  int fd = -1;
  auto addr = socket_address(socket_path);
  if (!addr) {
    claim.detail = addr.error().message();
  } else {
    ::unlink(socket_path.c_str());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind creates the socket file under this mask, which leaves it no access for group or others.
    // The mask belongs to the whole process, hence the quick return to the old one.
    mode_t old = ::umask(0077);
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 &&
              ::listen(fd, 8) == 0;
    ::umask(old);
    if (!ok) {
      claim.detail = last_error().message();
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  // Built before the thread starts, because the constructor makes the wake descriptor that serve
  // polls.
  claim.owner.reset(new InstanceOwner(std::move(*lock), fd, socket_path));
  if (fd >= 0) {
    InstanceOwner* owner = claim.owner.get();
    auto listener = start_thread(
        "zv_platform::single_instance",
        [fd, wake = owner->wake_fd_, cb = std::move(on_second_launch)] { serve(fd, wake, cb); });
    if (listener) {
      owner->listener_ = std::make_unique<std::thread>(std::move(*listener));
    } else {
      claim.detail = listener.error().text();
    }
  }
  return claim;
}

}  // namespace zv::platform
