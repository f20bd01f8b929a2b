// Watching one folder (not its subfolders) for files being created or written, through inotify.
// The owner reads events one at a time; close() from another thread ends a waiting next().
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace zv::platform {

enum class FolderEventKind { kCreate, kModify, kOther };

struct FolderEvent {
  FolderEventKind kind = FolderEventKind::kOther;
  std::filesystem::path path;  // the folder joined with the entry's name
};

class FolderWatch {
 public:
  static std::expected<std::unique_ptr<FolderWatch>, std::error_code> open(
      const std::filesystem::path& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Blocks until the next event. An error means the watch is over (the folder went away, the
  // watch was closed or the system failed); the error says which.
  std::expected<FolderEvent, std::error_code> next();
  void close();

 private:
  FolderWatch(int fd, int wake_fd, std::filesystem::path folder)
      : fd_(fd), wake_fd_(wake_fd), folder_(std::move(folder)) {}
  int fd_;
  int wake_fd_;
  std::filesystem::path folder_;
  std::string pending_;  // events read but not handed out yet
};

}  // namespace zv::platform
