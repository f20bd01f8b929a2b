// Child processes tied to the program's life. A child runs in a process group of its own and gets
// SIGKILL when the thread that started it ends, so it cannot outlive the program's supervision;
// signals go to the whole group, and only while the child has not been reaped, so a process id
// that the system has handed to someone else is never signalled.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace zv::platform {

struct SpawnOptions {
  std::filesystem::path program;  // started by this absolute path, never through a shell
  std::vector<std::string> args;  // argv[1..]
  bool pipe_stdout = false;       // else inherited
  bool pipe_stderr = false;       // else inherited
  // "NAME=value" entries in place of this program's environment; nothing: inherited.
  std::optional<std::vector<std::string>> environment = std::nullopt;
  std::filesystem::path working_dir = {};  // empty: inherited
  // {descriptor of this program, number >= 3}: the child holds the first as the second, for a
  // program told a descriptor to report on (a pipe of make_pipe). {-1, -1}: none.
  std::pair<int, int> handed_fd = {-1, -1};
  // Files that take the child's standard output and error (created or emptied, mode 0644) in
  // place of the inherited ones; empty: inherited or piped as above.
  std::filesystem::path stdout_file = {};
  std::filesystem::path stderr_file = {};
  bool null_stdin = false;  // standard input reads nothing (/dev/null) instead of being inherited
  // false: the child does not end with the thread that started it, only with its own end, a
  // signal or the process guard; for helpers that start a child on a thread of the moment.
  bool tied_to_thread = true;
};

class ChildProcess {
 public:
  // Starts the program. Standard input is inherited, so are the environment and the working
  // folder. The error is the system's reason the program could not be started.
  static std::expected<std::shared_ptr<ChildProcess>, std::error_code> spawn(
      const SpawnOptions& options);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads the piped outputs as they come, both at once, until both end. Each chunk goes to its
  // callback. Call from one thread only.
  void drain(const std::function<void(std::string_view)>& on_stdout,
             const std::function<void(std::string_view)>& on_stderr);

  // Stops reading the piped standard output: the child's next writes to it fail (EPIPE).
  void close_stdout();

  // Sends `sig` to the child's process group; false (with errno's error) when it has ended
  // already or the signal could not be sent. Safe from any thread.
  std::expected<void, std::error_code> signal_group(int sig);

  // Waits for the child to end, ends whatever it left running in its group, and reaps it.
  // Returns the exit code, or 128 + the signal that ended it.
  int wait();

  // wait, for at most `limit`: nothing when the child is still running then.
  std::optional<int> wait_for(std::chrono::milliseconds limit);

  // The most memory the child held resident, in KiB, once `wait` has reaped it; 0 before.
  long peak_resident_kib() const { return peak_resident_kib_; }

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::mutex mutex_;  // guards reaped_ against signal_group
  bool reaped_ = false;
  long peak_resident_kib_ = 0;
};

// True while a process with this id exists (a zombie included).
bool process_exists(pid_t pid);

// Sends `sig` to the process `pid` alone, one this program knows only by its id (a pid file's);
// the system's error when it cannot. Children of ChildProcess are signalled through it instead.
std::expected<void, std::error_code> send_signal(pid_t pid, int sig);

// Runs `body` in a forked copy of this process and returns its result as the copy's exit code
// (0-255), or the system's reason the copy could not be made. Only for single-purpose helpers:
// the copy has only the calling thread.
std::expected<int, std::error_code> run_in_forked_child(const std::function<int()>& body);

// For a process running as root: takes the ids of the "nobody" user and group, so that access
// checks apply. False when that fails; true without a change for any other user.
bool drop_root_to_nobody();

// Makes every child's process group end with the program, however the program ends, a hard kill
// included: a small guard process forked here keeps the list of groups still alive and, once the
// program is gone (the guard sees its end of a socket pair close), kills each of them, so that
// what a child started itself cannot outlive the program. Call once, before any thread starts;
// without it children are still tied to the program but not their own children on a hard kill.
void start_process_guard();

// Splits a search-path text (PATH) into its absolute folders; empty and relative entries are
// dropped.
std::vector<std::filesystem::path> split_search_path(std::string_view text);

// True when `path` is a regular file (links followed) that the user may execute.
bool is_executable_file(const std::filesystem::path& path);

// The device and inode of the folder at `path` (links followed): equal for two paths that name
// the same folder. Nothing when it cannot be read.
std::optional<std::pair<dev_t, ino_t>> folder_identity(const std::filesystem::path& path);

}  // namespace zv::platform
