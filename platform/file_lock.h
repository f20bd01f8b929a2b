// An exclusive lock held on a file for as long as its owner lives: a second process (or a second
// lock in this one) asking for the same file is told it is held. The kernel drops the lock when the
// process ends however it ends, so a lock file left behind never blocks a later start and is never
// removed before locking.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace zv::platform {

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend std::expected<FileLock, std::error_code> try_lock_file(const std::filesystem::path&);
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Opens `path` (created empty when missing; a symbolic link in its place is refused) and takes an
// exclusive lock on it without waiting. Held elsewhere: std::errc::resource_unavailable_try_again.
// Any other failure: the system's error. The folder must exist.
std::expected<FileLock, std::error_code> try_lock_file(const std::filesystem::path& path);

}  // namespace zv::platform
