// What end-to-end tests need to run the real programs: a temporary home with its own XDG folders,
// a free loopback port, a child process with captured output, and HTTP requests to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/event.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace zv::e2e {

// The path of a program in build/bin.
std::filesystem::path program_path(const std::string& name);

// A fresh folder with HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME inside it; removed
// when the object goes.
class TempHome {
 public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path config() const { return root() / "config"; }
  std::filesystem::path data() const { return root() / "data"; }
  std::filesystem::path cache() const { return root() / "cache"; }
  // The environment a child gets: the parent's, with the home variables replaced and ZV_
  // variables removed, plus `extra`.
  std::vector<std::string> environment(const std::map<std::string, std::string>& extra = {}) const;

 private:
  zv::testing::TempDir root_{"zv-e2e-"};
};

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t free_port();

// A child process whose standard output and error go to files; killed when the object goes.
class Process {
 public:
  Process(const std::filesystem::path& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env, const std::filesystem::path& output_dir);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const;
  void signal(int sig) const;
  // The exit code (128 + signal when killed by one), or nothing when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string out() const;
  std::string err() const;

 private:
  std::shared_ptr<platform::ChildProcess> child_;
  std::optional<int> status_;
  std::filesystem::path out_path_, err_path_;
};

// What a program run to its end gave: its exit code (-1 when it did not end in time) and what it
// wrote to its standard output and error.
struct RunOutcome {
  int code = -1;
  std::string out, err;
  std::string all() const { return out + err; }
};

// Runs `program` until it ends, for at most `timeout`; its output files go to `output_dir`.
RunOutcome run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::filesystem::path& output_dir,
                      std::chrono::milliseconds timeout);

// zv-desktop from build/bin with `args` and "--port <a free port>" in `home`, optionally started
// through a wrapper command (`wrapper` followed by the program and its arguments).
struct Desktop {
  Desktop(const TempHome& home, std::vector<std::string> args,
          const std::map<std::string, std::string>& env = {},
          std::vector<std::string> wrapper = {});
  // True once GET /api/0/info answers 200.
  bool ready();
  // SIGTERM, then the exit code (-1 when it did not end in time).
  int stop();

  uint16_t port;
  std::optional<Process> process;
};

struct HttpResult {
  int status = 0;  // 0 when no answer came
  std::string body;
  std::map<std::string, std::string> headers;
};

HttpResult http_request(uint16_t port, const std::string& method, const std::string& path,
                        const std::string& body = "",
                        const std::string& content_type = "application/json",
                        const std::map<std::string, std::string>& headers = {});

// Polls GET `path` until it answers 200 or `timeout` passes.
bool wait_for_http(uint16_t port, const std::string& path, std::chrono::milliseconds timeout);

std::string read_file(const std::filesystem::path& path);

// The numbers of the "id" members of a JSON answer, in the order they appear.
std::vector<int64_t> ids_of(const std::string& body);

// Polls `path` until it holds `text` or `timeout` passes.
bool wait_for_file_text(const std::filesystem::path& path, const std::string& text,
                        std::chrono::milliseconds timeout);

// One open descriptor of a process, from /proc: its number, what it names ("socket:[123]",
// "pipe:[45]", a file's path) and whether it is closed on exec.
struct OpenDescriptor {
  int fd = -1;
  std::string target;
  bool close_on_exec = false;
};
std::vector<OpenDescriptor> open_descriptors(pid_t pid);

// The processes whose parent, or an ancestor further up, is `pid`, with their command names
// (the name in /proc/<pid>/stat).
std::vector<std::pair<pid_t, std::string>> descendants(pid_t pid);

// The "socket:[inode]" names of every TCP socket of this network namespace (listening and
// connected), from /proc/net/tcp and /proc/net/tcp6.
std::set<std::string> tcp_socket_names();

// zv-desktop's log file under `home` for the default and testing profiles.
std::filesystem::path desktop_log(const TempHome& home);

// Every event as its debug text without its id, sorted: two stores' events compare as sets.
std::vector<std::string> event_texts(std::vector<models::Event> events);

// Creates bucket `bucket` and inserts `count` one-second events with distinct timestamps and
// fairly long window titles ("a fairly long window title <n>"), 10,000 to a request. False when
// a request was not answered 200.
bool fill_bucket(uint16_t port, const std::string& bucket, int count);

}  // namespace zv::e2e
