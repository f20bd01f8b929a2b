/*
 * Starts programs with fork and exec, each in its own process group, then reads their output,
 * signals them and reaps them. spawn fills an ExecPlan, forks and waits on a report pipe:
 * child_after_fork either execs, which closes the pipe, or writes errno into it. signal_group and
 * wait share reaped_ under mutex_, so a group is signalled only while its id is reserved. spawn
 * and wait also report groups through guard_fd to an optional guard process, which must be running
 * before the children it is to cover.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

extern char** environ;

namespace zv::platform {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Leaves -1 behind, so a second close does nothing and drain can tell that a stream has ended.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Everything the child does between fork and exec must be async-signal-safe: the strings are
// prepared here, before the fork.
struct ExecPlan {
  std::string program;
  // argv and envp point into the two storage vectors, which must not change once the pointers are
  // taken.
  std::vector<std::string> argv_storage;
  std::vector<char*> argv;
  std::vector<std::string> env_storage;
  std::vector<char*> envp;  // empty: this program's environment
  std::string working_dir;  // empty: this program's folder
  int handed_fd = -1;       // held by the child as handed_as
  int handed_as = -1;
  std::string stdout_file;  // empty: inherited or piped
  std::string stderr_file;
  bool null_stdin = false;
  bool tied_to_thread = true;
};

// Opens `path` as the child's descriptor `target`; false on failure. Async-signal-safe.
bool open_as(const char* path, int flags, int target) {
  int fd = ::open(path, flags | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // open takes the lowest free number, which is target itself if that was closed. The
  // close-on-exec flag is then cleared by hand; in the other case dup2 makes a copy without it.
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;  // the slot was free
  bool moved = ::dup2(fd, target) >= 0;
  ::close(fd);
  return moved;
}

[[noreturn]] void child_after_fork(const ExecPlan& plan, pid_t parent, int out_w, int err_w,
                                   int report_w) {
  ::setpgid(0, 0);
  // The death signal is requested before the parent is checked: a parent that died earlier sends
  // none, and the changed getppid reveals it.
  if (plan.tied_to_thread) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the parent is gone already
  // exec keeps the signal mask and ignored signals, so without this reset the program could start
  // with signals blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  // Pipes come before files, so an output file replaces a pipe asked for on the same stream.
  if (out_w >= 0 && ::dup2(out_w, STDOUT_FILENO) < 0) goto fail;
  if (err_w >= 0 && ::dup2(err_w, STDERR_FILENO) < 0) goto fail;
  if (plan.null_stdin && !open_as("/dev/null", O_RDONLY, STDIN_FILENO)) goto fail;
  if (!plan.stdout_file.empty() &&
      !open_as(plan.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO)) {
    goto fail;
  }
  if (!plan.stderr_file.empty() &&
      !open_as(plan.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO)) {
    goto fail;
  }
#ifdef SYS_close_range
  // Descriptors the program opened without close-on-exec (sockets of the server) stay here.
  ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
  // This has to follow the close-on-exec sweep, which would mark the handed descriptor too.
  if (plan.handed_fd >= 0) {
    // If the report pipe sits on the promised number, say both are 5, it first moves to a free
    // number from 3 up. Otherwise dup2 would overwrite it, and the parent would take the closed
    // pipe for a successful exec.
    if (report_w == plan.handed_as) report_w = ::fcntl(report_w, F_DUPFD_CLOEXEC, 3);
    if (plan.handed_fd == plan.handed_as) {
      if (::fcntl(plan.handed_as, F_SETFD, 0) != 0) goto fail;
    } else if (::dup2(plan.handed_fd, plan.handed_as) < 0) {
      goto fail;
    }
  }
  if (!plan.working_dir.empty() && ::chdir(plan.working_dir.c_str()) != 0) goto fail;
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.empty() ? environ : plan.envp.data());
// execve returns only on failure, so control also falls through to here. errno is saved before
// write can change it.
fail : {
  int err = errno;
  ssize_t ignored = ::write(report_w, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}
}

// The program's end of the guard's socket pair; -1 without a guard.
std::atomic<int> guard_fd{-1};

// Tells the guard that a group was started ('+') or has ended ('-'). One short message is one
// send, so messages from several threads never interleave.
void tell_guard(char what, pid_t group) {
  // MSG_NOSIGNAL below turns a dead guard into a failed send, where SIGPIPE could end this
  // program.
  int fd = guard_fd.load();
  if (fd < 0) return;
  char line[32];
  int n = std::snprintf(line, sizeof line, "%c%d\n", what, static_cast<int>(group));
  while (::send(fd, line, static_cast<size_t>(n), MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void run_guard(int fd) {
  ::setpgid(0, 0);  // out of the terminal's reach: Ctrl+C ends the program, not its guard
  ::prctl(PR_SET_NAME, "zv-guard");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
  int null = ::open("/dev/null", O_RDWR);
  for (int std_fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, std_fd);
  // Nothing of the program's stays open here (pipes a caller waits on, the database, sockets).
  for (int other = 3; other < fd; ++other) ::close(other);
#ifdef SYS_close_range
  ::syscall(SYS_close_range, static_cast<unsigned>(fd) + 1, ~0u, 0u);
#else
  for (int other = fd + 1; other < 1024; ++other) ::close(other);
#endif
  std::set<pid_t> groups;
  std::string pending;
  char buf[512];
  while (true) {
    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the program is gone
    // The socket is a byte stream, so one recv may end inside a message. If it brings "+41", a
    // newline and "-4", 41 is inserted and "-4" stays pending until "1" and a newline complete it
    // and erase 41.
    pending.append(buf, static_cast<size_t>(got));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      pid_t group = static_cast<pid_t>(std::atoi(pending.c_str() + 1));
      if (group > 0 && pending[0] == '+') groups.insert(group);
      if (group > 0 && pending[0] == '-') groups.erase(group);
      pending.erase(0, end + 1);
    }
  }
  for (pid_t group : groups) ::kill(-group, SIGKILL);
  ::_exit(0);
}

}  // namespace

void start_process_guard() {
  if (guard_fd.load() >= 0) return;
  int pair[2];
  // Close-on-exec keeps started programs from holding the socket open after this program is gone.
  // On failure guard_fd stays -1 and tell_guard does nothing.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return;
  }
  // The guard must drop its copy of the program's end, or recv would never see that end close.
  if (pid == 0) {
    ::close(pair[0]);
    run_guard(pair[1]);
  }
  ::close(pair[1]);
  guard_fd.store(pair[0]);
}

std::expected<std::shared_ptr<ChildProcess>, std::error_code> ChildProcess::spawn(
    const SpawnOptions& options) {
  ExecPlan plan;
  plan.program = options.program.string();
  plan.argv_storage.push_back(plan.program);
  plan.argv_storage.insert(plan.argv_storage.end(), options.args.begin(), options.args.end());
  // Pointers are taken after the last insertion, since growth of the vector could move the
  // strings.
  for (auto& a : plan.argv_storage) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  // A given but empty environment still puts the null into envp, so the child gets no variables;
  // an envp without elements means environ.
  if (options.environment) {
    plan.env_storage = *options.environment;
    for (auto& e : plan.env_storage) plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
  }
  plan.working_dir = options.working_dir.string();
  plan.handed_fd = options.handed_fd.first;
  plan.handed_as = options.handed_fd.second;
  plan.stdout_file = options.stdout_file.string();
  plan.stderr_file = options.stderr_file.string();
  plan.null_stdin = options.null_stdin;
  plan.tied_to_thread = options.tied_to_thread;

  int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&out[0], &out[1], &err[0], &err[1], &report[0], &report[1]}) close_fd(*fd);
  };
  // Pairs not opened when a pipe2 fails still hold -1, which close_all skips. The error is taken
  // first because close may overwrite errno.
  if ((options.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) ||
      (options.pipe_stderr && ::pipe2(err, O_CLOEXEC) != 0) || ::pipe2(report, O_CLOEXEC) != 0) {
    auto e = last_error();
    close_all();
    return std::unexpected(e);
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    auto e = last_error();
    close_all();
    return std::unexpected(e);
  }
  if (pid == 0) child_after_fork(plan, parent, out[1], err[1], report[1]);

  // Both sides set the group, so it exists before anyone signals it.
  ::setpgid(pid, pid);
  // While the parent held these write ends, neither drain nor the read below would see the end of
  // its pipe.
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  // A whole int is the child's errno, and the failed child is reaped at once. Zero bytes mean that
  // exec closed the pipe.
  if (n == sizeof child_errno) {
    int status;
    ::waitpid(pid, &status, 0);
    close_fd(out[0]);
    close_fd(err[0]);
    return std::unexpected(std::error_code(child_errno, std::generic_category()));
  }
  tell_guard('+', pid);
  std::shared_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->stdout_fd_ = out[0];
  child->stderr_fd_ = err[0];
  return child;
}

ChildProcess::~ChildProcess() {
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  // The kill makes sure that the wait in the destructor is not for a child that runs on.
  if (!reaped_) {
    signal_group(SIGKILL);
    wait();
  }
}

void ChildProcess::drain(const std::function<void(std::string_view)>& on_stdout,
                         const std::function<void(std::string_view)>& on_stderr) {
  char buf[8192];
  while (stdout_fd_ >= 0 || stderr_fd_ >= 0) {
    pollfd fds[2];
    int count = 0;
    // The array is rebuilt each round from the streams still open. Once stdout has ended, stderr
    // sits in slot 0, and owners tells which member a slot belongs to.
    int* owners[2];
    for (int* fd : {&stdout_fd_, &stderr_fd_}) {
      if (*fd < 0) continue;
      fds[count] = {*fd, POLLIN, 0};
      owners[count++] = fd;
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(*owners[i], buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        close_fd(*owners[i]);
        continue;
      }
      const auto& sink = owners[i] == &stdout_fd_ ? on_stdout : on_stderr;
      // Without a callback the bytes are dropped but still read, so the child does not block on a
      // full pipe.
      if (sink) sink(std::string_view(buf, static_cast<size_t>(got)));
    }
  }
}

std::expected<void, std::error_code> ChildProcess::signal_group(int sig) {
  // The lock spans the check and the kill, so wait cannot reap the child between them and release
  // its id.
  std::lock_guard lock(mutex_);
  if (reaped_) return std::unexpected(std::make_error_code(std::errc::no_such_process));
  // Until it is reaped the child keeps its id, and so the group id, reserved.
  if (::kill(-pid_, sig) != 0) return std::unexpected(last_error());
  return {};
}

void ChildProcess::close_stdout() { close_fd(stdout_fd_); }

int ChildProcess::wait() {
  // WNOWAIT leaves the ended child unreaped, so its id stays reserved. This long wait runs without
  // the lock, so signal_group works meanwhile; the lock covers just the last kill and the reaping.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  if (reaped_) return 0;
  ::kill(-pid_, SIGKILL);  // what the program left behind in its group ends with it
  int status = 0;
  rusage usage{};
  while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  peak_resident_kib_ = usage.ru_maxrss;
  reaped_ = true;
  tell_guard('-', pid_);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (reaped_) return 0;
    }
    // With WNOHANG a running child also gives rc 0, but si_pid then stays 0 in the cleared info.
    siginfo_t info{};
    int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == pid_) return wait();
    if (rc != 0 && errno != EINTR) return wait();
    // Tested after the probe, so a limit of zero still notices a child that has ended.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Signal 0 delivers nothing and just tests the id; EPERM means that the process exists but may not
// be signalled.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::expected<void, std::error_code> send_signal(pid_t pid, int sig) {
  // kill gives such ids a wider reach: 0 is the caller's own group, negative values are other
  // groups or every process it may signal.
  if (pid <= 0) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (::kill(pid, sig) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<int, std::error_code> run_in_forked_child(const std::function<int()>& body) {
  // fork copies unwritten stdio buffers, and their text could then appear twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_error());
  // _exit does not flush stdio, so body must flush what it prints that way. A result of 256
  // becomes 0, and -1 becomes 255.
  if (pid == 0) ::_exit(body() & 0xFF);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool drop_root_to_nobody() {
  constexpr id_t kNobody = 65534;
  if (::geteuid() != 0) return true;
  // The group goes first: once the user id is changed, the process may no longer change its group.
  return ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

std::vector<std::filesystem::path> split_search_path(std::string_view text) {
  std::vector<std::filesystem::path> out;
  size_t start = 0;
  // A start equal to the size is still a round, for the empty entry after a trailing colon. For
  // "/a:" the ends are 2 and 3, start goes 0, 3, 4, and the result is "/a".
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') out.emplace_back(std::string(entry));
    start = end + 1;
  }
  return out;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st;
  // Folders often carry the execute bit as well, so access alone would accept them.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::pair<dev_t, ino_t>> folder_identity(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Inode numbers are unique only within one device, so both are needed.
  return std::make_pair(st.st_dev, st.st_ino);
}

}  // namespace zv::platform
