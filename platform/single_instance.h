// One running instance per lock file. The first process takes an exclusive lock on the lock file
// (try_lock_file) and listens on a Unix socket beside it; a later launch finds the lock held,
// connects to the socket, hands over its arguments and working folder, and ends. Only a peer of
// the same user is listened to.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_lock.h"

namespace zv::platform {

// What the running instance is told by a later launch.
using SecondLaunchCallback =
    std::function<void(std::vector<std::string> args, std::string working_folder)>;

class InstanceOwner {
 public:
  ~InstanceOwner();
  InstanceOwner(const InstanceOwner&) = delete;
  InstanceOwner& operator=(const InstanceOwner&) = delete;

 private:
  friend struct InstanceClaim;
  InstanceOwner(FileLock lock, int listen_fd, std::filesystem::path socket_path);
  FileLock lock_;
  int listen_fd_;
  int wake_fd_;
  std::filesystem::path socket_path_;
  std::unique_ptr<std::thread> listener_;
};

struct InstanceClaim {
  enum class Outcome {
    kOwner,       // this process is the instance; `owner` holds the lock and the socket
    kForwarded,   // another instance runs and was told
    kUnreachable  // another instance holds the lock but could not be told
  };
  Outcome outcome = Outcome::kOwner;
  std::unique_ptr<InstanceOwner> owner;
  std::string detail;  // why the owner could not be told, or why the socket is not served

  // Takes the lock at `lock_path` or tells its holder through `socket_path`. `on_second_launch`
  // runs on the listener thread for each launch that reaches this process. The error: the lock
  // file could not be opened at all.
  static std::expected<InstanceClaim, std::error_code> claim(
      const std::filesystem::path& lock_path, const std::filesystem::path& socket_path,
      const std::vector<std::string>& args, SecondLaunchCallback on_second_launch);
};

}  // namespace zv::platform
