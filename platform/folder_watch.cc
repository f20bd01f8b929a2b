/*
 * Turns the inotify records of one folder into FolderEvent values. open() makes an inotify
 * descriptor and an eventfd, and the object owns both until it is destroyed. next() hands out the
 * records buffered in pending_ first and polls both descriptors only when none is left. close()
 * only writes to the eventfd, which wakes that poll; the descriptors themselves stay open.
 */
#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zv::platform {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::expected<std::unique_ptr<FolderWatch>, std::error_code> FolderWatch::open(
    const std::filesystem::path& folder) {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return std::unexpected(last_error());
  if (::inotify_add_watch(fd, folder.c_str(),
                          IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE |
                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    // Taken before ::close, which may overwrite errno.
    auto err = last_error();
    ::close(fd);
    return std::unexpected(err);
  }
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    auto err = last_error();
    ::close(fd);
    return std::unexpected(err);
  }
  return std::unique_ptr<FolderWatch>(new FolderWatch(fd, wake, folder));
}

FolderWatch::~FolderWatch() {
  ::close(fd_);
  ::close(wake_fd_);
}

void FolderWatch::close() {
  // The eventfd's counter is never read back, so it stays readable and every later wait in next()
  // ends too.
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

std::expected<FolderEvent, std::error_code> FolderWatch::next() {
  while (true) {
    if (pending_.size() >= sizeof(inotify_event)) {
      inotify_event head;
      std::memcpy(&head, pending_.data(), sizeof head);
      size_t size = sizeof head + head.len;
      std::string name;
      // The kernel pads the name with zero bytes and counts them in len; c_str() stops at the
      // first, so "a.txt" held in 16 bytes gives a name of five characters.
      if (head.len > 0) name = std::string(pending_.data() + sizeof head, head.len).c_str();
      pending_.erase(0, size);
      if (head.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
      }
      if (head.mask & IN_Q_OVERFLOW) continue;
      FolderEvent event;
      event.path = name.empty() ? folder_ : folder_ / name;
      if (head.mask & (IN_CREATE | IN_MOVED_TO)) {
        event.kind = FolderEventKind::kCreate;
      } else if (head.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
        event.kind = FolderEventKind::kModify;
      }
      return event;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // Tested before the read, so a close wins over inotify records that arrived at the same time.
    if (fds[1].revents != 0) return std::unexpected(std::make_error_code(std::errc::interrupted));
    char buffer[4096] __attribute__((aligned(__alignof__(inotify_event))));
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace zv::platform
