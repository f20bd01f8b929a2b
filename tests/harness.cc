/*
 * Starts programs in a home directory of their own and observes them through output files, /proc
 * and HTTP. TempHome::environment supplies the variables for a Process, whose output goes to files
 * that can be read back while it still runs; Desktop combines both with a free port. Since a
 * started program is not yet a serving one, tests poll with the wait functions until a deadline.
 * read_file underlies many of the helpers and returns an empty string for a file it cannot open,
 * so a missing file looks like an empty one.
 */
#include "tests/harness.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "http/testing/http_client.h"
#include "testing/free_port.h"

extern char** environ;

namespace zv::e2e {

namespace fs = std::filesystem;

fs::path program_path(const std::string& name) { return fs::path(ZV_BIN_DIR) / name; }

// Creates the directories up front, so the XDG variables in environment() name places that exist.
TempHome::TempHome() {
  fs::create_directories(config());
  fs::create_directories(data());
  fs::create_directories(cache());
}

// Starts from the test's own variables and redirects the home and XDG directories. extra comes
// last, so a caller can override even HOME or put back a ZV_ variable that was dropped. The map
// keeps one value per name.
std::vector<std::string> TempHome::environment(
    const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    // Splits at the first equals sign, so "A=b=c" becomes the name A with the value "b=c".
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string key = kv.substr(0, eq);
    // Settings of the test run itself, such as ZV_GUI_PRIVATE_BUS, must not leak into the program
    // under test.
    if (key.starts_with("ZV_") || key == "USERNAME") continue;
    vars[key] = kv.substr(eq + 1);
  }
  vars["HOME"] = root().string();
  vars["XDG_CONFIG_HOME"] = config().string();
  vars["XDG_DATA_HOME"] = data().string();
  vars["XDG_CACHE_HOME"] = cache().string();
  for (const auto& [k, v] : extra) vars[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

uint16_t free_port() { return zv::testing::free_loopback_port(); }

// Lists what the process has open at this moment, sorted by number because directory order is
// arbitrary. A process that does not exist gives an empty list.
std::vector<OpenDescriptor> open_descriptors(pid_t pid) {
  std::vector<OpenDescriptor> out;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(proc / "fd", ec)) {
    OpenDescriptor d;
    d.fd = std::stoi(entry.path().filename().string());
    std::error_code gone;
    d.target = fs::read_symlink(entry.path(), gone).string();
    if (gone) continue;  // closed meanwhile
    std::ifstream info(proc / "fdinfo" / entry.path().filename());
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("flags:")) {
        // The kernel writes the flags in octal, hence base 8: 02100002 contains the bit, 0100002
        // does not.
        d.close_on_exec = (std::stoul(line.substr(6), nullptr, 8) & 02000000) != 0;  // O_CLOEXEC
      }
    }
    out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.fd < b.fd; });
  return out;
}

// Takes one snapshot of all parent links, then walks up from each process until it meets pid. pid
// itself is not in the result, nor is a process that was handed to init after its parent ended.
std::vector<std::pair<pid_t, std::string>> descendants(pid_t pid) {
  std::map<pid_t, std::pair<pid_t, std::string>> parent_and_name;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses; the last ')' ends it.
    std::string stat = read_file(entry.path() / "stat");
    // For "12 (a) b) S 7" the first '(' and the last ')' enclose the name "a) b", and the rest
    // yields state S and parent 7. A process that has ended meanwhile gives empty text and is
    // skipped.
    size_t close = stat.rfind(')');
    size_t open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent_and_name[std::stoi(name)] = {ppid, stat.substr(open + 1, close - open - 1)};
  }
  std::vector<std::pair<pid_t, std::string>> out;
  for (const auto& [child, info] : parent_and_name) {
    for (pid_t up = info.first; up > 1;) {
      if (up == pid) {
        out.emplace_back(child, info.second);
        break;
      }
      auto it = parent_and_name.find(up);
      if (it == parent_and_name.end()) break;
      up = it->second.first;
    }
  }
  return out;
}

// Returns names in the form that the links under /proc/<pid>/fd have, so they can be compared with
// OpenDescriptor::target.
std::set<std::string> tcp_socket_names() {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(read_file(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
      std::istringstream fields(line);
      std::string field, inode;
      // The loop leaves the tenth field in inode. Connections that no longer belong to a socket,
      // such as those in TIME_WAIT, show 0 there.
      for (int i = 0; i < 10 && fields >> field; ++i) inode = field;
      if (!inode.empty() && inode != "0") out.insert("socket:[" + inode + "]");
    }
  }
  return out;
}

Process::Process(const fs::path& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const fs::path& output_dir) {
  // Numbers the output files across all programs, so two runs in one directory do not overwrite
  // each other: zv-desktop-1.out, then zv-desktop-2.out. It is atomic because several threads may
  // start programs.
  static std::atomic<int> counter = 0;
  std::string tag = program.filename().string() + "-" + std::to_string(++counter);
  out_path_ = output_dir / (tag + ".out");
  err_path_ = output_dir / (tag + ".err");
  platform::SpawnOptions options;
  options.program = program;
  options.args = args;
  options.environment = env;
  options.stdout_file = out_path_;
  options.stderr_file = err_path_;
  options.null_stdin = true;
  // Tests start programs on short-lived threads too (a server that comes up late).
  options.tied_to_thread = false;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) throw std::runtime_error("cannot start " + program.string());
  child_ = std::move(*child);
}

Process::~Process() = default;

pid_t Process::pid() const { return child_->pid(); }

void Process::signal(int sig) const {
  // Once the exit status has been collected, the system may give the process number to another
  // program, so nothing is sent any more.
  if (!status_) (void)child_->signal_group(sig);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  // The first status is kept and returned by later calls. A timeout leaves it empty, so the next
  // call waits again.
  if (!status_) status_ = child_->wait_for(timeout);
  return status_;
}

RunOutcome run_to_end(const fs::path& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const fs::path& output_dir,
                      std::chrono::milliseconds timeout) {
  Process p(program, args, env, output_dir);
  auto code = p.wait(timeout);
  // A code of -1 stands for a program that did not end in time; its output is then whatever it had
  // written so far.
  return RunOutcome{code.value_or(-1), p.out(), p.err()};
}

Desktop::Desktop(const TempHome& home, std::vector<std::string> args,
                 const std::map<std::string, std::string>& env, std::vector<std::string> wrapper)
    : port(free_port()) {
  args.push_back("--port");
  args.push_back(std::to_string(port));
  fs::path program = program_path("zv-desktop");
  if (!wrapper.empty()) {
    // Inserting at the front twice builds the line from back to front: the wrapper {"nice", "-n",
    // "5"} runs nice with -n 5, then the program's path, then its own arguments.
    args.insert(args.begin(), program.string());
    args.insert(args.begin(), wrapper.begin() + 1, wrapper.end());
    program = wrapper.front();
  }
  process.emplace(program, args, home.environment(env), home.root());
}

bool Desktop::ready() { return wait_for_http(port, "/api/0/info", std::chrono::seconds(20)); }

int Desktop::stop() {
  process->signal(SIGTERM);
  // -1 means that the program had not ended 30 s after the signal.
  return process->wait(std::chrono::seconds(30)).value_or(-1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Works on its own copy of the events, clearing the ids and sorting the texts, so lists that
// differ only in ids or order compare equal. Duplicates are kept.
std::vector<std::string> event_texts(std::vector<models::Event> events) {
  std::vector<std::string> out;
  for (auto& e : events) {
    e.id.reset();
    out.push_back(models::event_debug_text(e));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int64_t> ids_of(const std::string& body) {
  std::vector<int64_t> ids;
  // Matches the text itself, not parsed JSON: "id":7 gives 7, while a blank after the colon or a
  // null gives nothing. An "id" nested inside other data is found too.
  static const std::regex id(R"re("id":(\d+))re");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), id); it != std::sregex_iterator();
       ++it) {
    ids.push_back(std::stoll((*it)[1]));
  }
  return ids;
}

bool wait_for_file_text(const fs::path& path, const std::string& text,
                        std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Looks at the file before the clock, so a timeout of 0 still gets one look. The file need not
  // exist yet.
  while (true) {
    if (read_file(path).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

fs::path desktop_log(const TempHome& home) {
  return home.cache() / "zorvek" / "Logs" / "zv-desktop" / "zv-desktop.log";
}

std::string Process::out() const { return read_file(out_path_); }
std::string Process::err() const { return read_file(err_path_); }

// A response of any status is passed on; when no response came, the result is a default
// HttpResult.
HttpResult http_request(uint16_t port, const std::string& method, const std::string& path,
                        const std::string& body, const std::string& content_type,
                        const std::map<std::string, std::string>& headers) {
  http::testing::HttpClient client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(30));
  http::Headers h(headers.begin(), headers.end());
  // POST and PUT state a content type even when the body is empty; other methods do so only with a
  // body.
  const bool with_body = !body.empty() || method == "POST" || method == "PUT";
  auto r = client.send(method, path, h, body, with_body ? content_type : "");
  HttpResult out;
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  for (const auto& [k, v] : r->headers) out.headers[k] = v;
  return out;
}

// Sends the events in batches of 10'000, so a count of 25'000 takes three requests, the last with
// 5'000. The first answer other than 200 ends it, and batches accepted before that stay stored.
bool fill_bucket(uint16_t port, const std::string& bucket, int count) {
  const std::string path = "/api/0/buckets/" + bucket;
  if (http_request(port, "POST", path, R"({"client":"c","type":"t","hostname":"h"})").status !=
      200) {
    return false;
  }
  for (int done = 0; done < count; done += 10'000) {
    std::string body = "[";
    for (int n = done; n < std::min(count, done + 10'000); ++n) {
      if (n > done) body += ",";
      // The fraction starts at 100'000'000, so it has nine digits without padding: event 5 gets
      // 2000-01-01T00:00:00.100000005Z. After 31'536'000 events the year goes up by one and the
      // fraction starts over, so no two timestamps are equal.
      body += R"({"timestamp":")" + std::to_string(2000 + n / 31'536'000) + "-01-01T00:00:00." +
              std::to_string(100'000'000 + n % 31'536'000 % 900'000'000) +
              R"(Z","duration":1,"data":{"app":"editor","title":"a fairly long window title )" +
              std::to_string(n) + R"("}})";
    }
    body += "]";
    if (http_request(port, "POST", path + "/events", body).status != 200) return false;
  }
  return true;
}

// Only a 200 counts as ready; a refused connection or another status leads to the next try. The
// short connection timeout keeps one attempt from using up the whole wait. A timeout of 0 returns
// false without asking.
bool wait_for_http(uint16_t port, const std::string& path, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    http::testing::HttpClient client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::milliseconds(200));
    auto r = client.Get(path);
    if (r && r->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace zv::e2e
