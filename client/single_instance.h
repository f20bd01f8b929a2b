// SingleInstance keeps two clients with the same name, server host and server port from running at
// once. The lock is an empty file named after the lock name ("zv-sync-at-127.0.0.1-on-5600") in
// the folder "zorvek/client_locks" of the local application-data folder, one folder for every
// profile. The holder keeps an exclusive lock on the open file; the kernel releases it when the
// holder is dropped or its process ends, however it ends. The file stays on disk, empty, and is
// never removed: a leftover file does not block the next holder.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_lock.h"

namespace zv::client {

struct SingleInstanceError {
  enum class Kind { kAlreadyRunning, kIo, kLockDirCreation };
  Kind kind = Kind::kIo;
  std::error_code io;  // kIo only: the system's error

  // "Another instance is already running", "IO error: {}", "Failed to create lock directory".
  std::string text() const;
  // "AlreadyRunning", "Io(…)" with the system error's code and text, "LockDirCreation".
  std::string debug_text() const;
};

class SingleInstance {
 public:
  // Takes the lock `lock_name`, creating the lock folder with its parents when missing. Logs the
  // lock file's path at debug level and, when another holder has it, "Another instance is already
  // running" at error level (target zv_client_core::single_instance). A name that is no plain file
  // name (empty, ".", "..", or holding "/" or NUL) is an kIo error (invalid argument).
  static std::expected<SingleInstance, SingleInstanceError> acquire(std::string_view lock_name);

  SingleInstance(SingleInstance&&) noexcept = default;
  SingleInstance& operator=(SingleInstance&&) noexcept = default;
  ~SingleInstance();

  bool locked() const { return locked_ && locked_->load(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  SingleInstance(platform::FileLock file, std::filesystem::path path);

  std::optional<platform::FileLock> file_;
  std::shared_ptr<std::atomic<bool>> locked_;
  std::filesystem::path path_;
};

// The lock name of a client: "{name}-at-{host}-on-{port}", where a host that is "localhost" in
// any letter case is written 127.0.0.1 and any other host is kept as given.
std::string client_lock_name(std::string_view name, std::string_view host, uint16_t port);

// The lock folder: the local application-data folder, then "zorvek", then "client_locks";
// nothing when the platform knows no such folder.
std::optional<std::filesystem::path> client_lock_dir();

}  // namespace zv::client
