/*
 * Runs the modules as child processes and keeps a table of their states. A detached runner thread
 * spawns the child, reads its output to the end and reports Started and Stopped through a channel;
 * the manager loop writes these into the table and hands a snapshot to the user interface. A stop
 * only sends a signal, so the run state changes when Stopped arrives. A non-zero exit goes to
 * another thread, which restarts the module, gives up or does nothing. One mutex guards the state,
 * and start_module, stop_module and stop_all_modules expect their caller to hold it.
 */
#include "desktop/modules/manager.h"

#include <signal.h>

#include <algorithm>
#include <deque>
#include <thread>

#include "desktop/config/fatal.h"
#include "desktop/config/user_config.h"
#include "desktop/modules/module_discovery.h"
#include "models/json.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/utf8.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;
using zv::platform::ChildProcess;

constexpr uint16_t kDefaultPort = 5600;
constexpr std::string_view kSyncModule = "zv-sync";
// The messages in restart_crashed_module spell out "of 3", so they have to change together with
// this number.
constexpr uint32_t kMaxRestarts = 3;
// A run this many restart-delay units long (ten minutes) was a good one, not part of a crash loop:
// the module gets its automatic restarts back, so one that runs for weeks is never left stopped
// for the rest of the program's life by crashes far apart.
constexpr int kGoodRunUnits = 600;
// What the desktop program keeps of a module's output for its log lines.
constexpr size_t kOutputTail = 64 * 1024;
// A notification line longer than this is not kept whole; it is reported and skipped.
constexpr size_t kMaxLine = 1024 * 1024;

auto log() { return zv::platform::logger("zv_desktop_lib::manager"); }

// Holds at most the newest 64 KiB: once the buffer is full, a chunk of 1000 bytes pushes out the
// oldest 1000.
void keep_tail(std::string& buffer, std::string_view chunk) {
  buffer.append(chunk);
  if (buffer.size() > kOutputTail) buffer.erase(0, buffer.size() - kOutputTail);
}

// What a module writes to its standard error, line by line: each line goes into the log under
// the module's name as it comes, and the last ones are kept for the line that reports a crash.
class StderrLines {
 public:
  explicit StderrLines(std::string_view name) : name_(name) {}

  void add(std::string_view chunk) {
    for (char c : chunk) {
      if (c == '\n') {
        end_line();
      } else if (pending_.size() < kLineBytes) {
        pending_ += c;
      } else {
        cut_ = true;
      }
    }
  }

  // The last lines, the unended one included, one line feed after each but the last.
  std::string finish() {
    // A module that dies in mid-line leaves text without a line feed, which may be the very error
    // that matters, so it is ended here to be logged and kept.
    if (!pending_.empty() || cut_) end_line();
    std::string out;
    for (const auto& line : last_) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    return out;
  }

 private:
  // Together with kLinesKept this bounds the memory used, however long a module runs or writes
  // without a line feed.
  static constexpr size_t kLineBytes = 4096;  // of one line, the rest is cut
  static constexpr size_t kLinesKept = 20;

  void end_line() {
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    // The cut at a byte count can split a multi-byte character, and a module may write any bytes,
    // so the line is converted before it is logged or kept.
    std::string line = zv::platform::lossy_utf8(pending_);
    if (cut_) line += "\u2026";
    log()->info("{}: {}", name_, line);
    last_.push_back(std::move(line));
    if (last_.size() > kLinesKept) last_.pop_front();
    pending_.clear();
    cut_ = false;
  }

  std::string name_;
  std::string pending_;
  bool cut_ = false;
  std::deque<std::string> last_;
};

// Serves where there is no window or tray: messages end in the log, and a change of state needs no
// action because there is no menu to redraw.
class DaemonUi final : public ManagerUi {
 public:
  void notification(const std::string& title, const std::string& message) override {
    log()->info("Notification (suppressed in daemon mode): {} \u2014 {}", title, message);
  }
  void module_recovered(const std::string& name) override {
    log()->info("{}: recovered and running again", name);
  }
  void module_alert(const std::string& name, const std::string& text, bool) override {
    log()->warn("{}: {}", name, text);
  }
  void modules_changed(const ModuleStates&) override {}
};

// A runner's own copy of what it needs, taken while the caller holds the mutex, so the thread can
// live as long as its child without reading ManagerState. The shared pointer keeps the state alive
// meanwhile and gives access to the count of runners.
struct RunnerInputs {
  std::string name;
  fs::path path;
  std::optional<std::vector<std::string>> args;
  ModuleSender sender;
  uint16_t port;
  std::shared_ptr<SharedManagerState> shared;
};

void run_module(const RunnerInputs& in);
void run_notify_module(const RunnerInputs& in);

// Counts the runner before its thread exists, so wait_for_runners can't see zero in between. The
// count is taken back once on either path: after the body, or at once if the thread fails to
// start.
void spawn_runner(RunnerInputs in, void (*body)(const RunnerInputs&)) {
  // Copied before in is moved into the thread's closure, since the failure path still needs it.
  auto shared = in.shared;
  shared->runner_started();
  auto started =
      zv::platform::start_detached_thread("zv_desktop_lib::manager", [in = std::move(in), body] {
        body(in);
        in.shared->runner_finished();
      });
  if (!started) {
    shared->runner_finished();
    log()->error("{}", started.error().text());
  }
}

void spawn_module_runner(RunnerInputs in) { spawn_runner(std::move(in), &run_module); }

// Uses the steady clock, so a change of the system time can't make a short run look like a good
// one.
std::chrono::milliseconds run_time_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started);
}

// Passes on the child itself as well as its pid: the manager loop files it in state.children,
// where stop_module and kill_all_modules find it to signal it.
void send_started(const RunnerInputs& in, const std::shared_ptr<ChildProcess>& child) {
  in.sender.send(
      module_message::Started{in.name, in.args, static_cast<uint32_t>(child->pid()), child});
}

// Sees one child through from spawn to exit, blocking its thread throughout. If the spawn fails,
// neither Started nor Stopped is sent, so the table keeps its earlier state and no restart
// follows.
void run_module(const RunnerInputs& in) {
  auto child = ChildProcess::spawn({in.path, module_command_args(in.name, in.args, in.port, false),
                                    /*pipe_stdout=*/true, /*pipe_stderr=*/true});
  if (!child) {
    log()->error("Failed to start module {}: {}", in.name, child.error().message());
    return;
  }
  send_started(in, *child);
  const auto started = std::chrono::steady_clock::now();
  std::string out;
  StderrLines err(in.name);
  (*child)->drain([&](std::string_view s) { keep_tail(out, s); },
                  [&](std::string_view s) { err.add(s); });
  // Comes after the draining of both pipes: waiting first could hang, with the child blocked on a
  // full pipe that nobody reads.
  int status = (*child)->wait();
  in.sender.send(module_message::Stopped{
      in.name, {std::move(out), err.finish(), status}, run_time_since(started)});
}

// Takes one line of zv-notify's output without its line feed. A line of valid UTF-8 is logged, but
// only a JSON object with a string title and message goes on to the manager; text that doesn't
// begin with a brace stops at the log.
void handle_notify_line(const RunnerInputs& in, const std::string& line) {
  if (!zv::platform::is_valid_utf8(line)) {
    log()->error("Failed to read line from zv-notify: {}", platform::kInvalidUtf8Text);
    return;
  }
  log()->info("zv-notify output: {}", line);
  if (line.empty() || line.front() != '{') return;
  auto value = zv::models::parse_json(line);
  if (!value) {
    log()->debug("Failed to parse JSON line: {}", value.error().text());
    return;
  }
  log()->info("zv-notify notification: {}", zv::models::json_to_string(*value));
  auto notification = notification_from_line(line);
  if (!notification) {
    log()->debug("JSON notification missing title or message fields");
    return;
  }
  // Title and length are read out before the notification is moved into the channel, as the last
  // log line still uses them.
  std::string title = notification->title;
  size_t length = notification->message.size();
  in.sender.send(std::move(*notification));
  log()->info("Parsed JSON notification: title='{}', message length={}", title, length);
}

void run_notify_module(const RunnerInputs& in) {
  auto child = ChildProcess::spawn(
      {in.path, module_command_args(in.name, in.args, in.port, true), true, true});
  if (!child) {
    log()->error("Failed to start module {}: {}", in.name, child.error().message());
    return;
  }
  send_started(in, *child);
  const auto started = std::chrono::steady_clock::now();
  // Lives across chunks, since a chunk may end in mid-line or hold several lines.
  std::string pending;
  StderrLines err(in.name);
  bool overlong = false;
  auto on_stdout = [&](std::string_view chunk) {
    for (char c : chunk) {
      if (c != '\n') {
        // Bytes past the limit are dropped, but reading goes on to the line feed, so the line
        // after an overlong one is handled as usual.
        if (pending.size() < kMaxLine) {
          pending += c;
        } else {
          overlong = true;
        }
        continue;
      }
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      if (overlong) {
        log()->error("Failed to read line from zv-notify: line longer than {} bytes", kMaxLine);
      } else {
        handle_notify_line(in, pending);
      }
      pending.clear();
      overlong = false;
    }
  };
  (*child)->drain(on_stdout, [&](std::string_view s) { err.add(s); });
  if (overlong) {
    log()->error("Failed to read line from zv-notify: line longer than {} bytes", kMaxLine);
  } else if (!pending.empty()) {
    handle_notify_line(in, pending);
  }
  int status = (*child)->wait();
  std::string last_err = err.finish();
  // This is a refused option, not a crash, so the module runs again as an ordinary one, without
  // the option and without its output being parsed. No Stopped is sent, as that would set off
  // crash handling beside the new runner. The new runner is counted before this one finishes, so
  // the count doesn't touch zero in between.
  if (status == 2 && last_err.find("No such option: --output-only") != std::string::npos) {
    log()->info("zv-notify module doesn't support --output-only, falling back to default behavior");
    spawn_module_runner(in);
    return;
  }
  // The standard output is left empty here because its lines were already logged as they came.
  in.sender.send(
      module_message::Stopped{in.name, {"", std::move(last_err), status}, run_time_since(started)});
}

// Runs on a thread of its own for each non-zero exit, in three steps: it decides under the lock,
// reports and sleeps without it, then takes it again to start the module.
void restart_crashed_module(std::string name, std::shared_ptr<SharedManagerState> shared) {
  // The user interface is told with no lock held, so a slow window never stalls the manager.
  uint32_t attempt;
  std::chrono::milliseconds delay;
  int delay_seconds;
  bool give_up = false;
  std::shared_ptr<ManagerUi> ui;
  {
    std::lock_guard lock(shared->mutex());
    ManagerState& state = shared->state();
    ui = state.ui;
    auto it = state.modules.find(name);
    // A module ended by stop_module's SIGTERM can arrive here too; pending_shutdown is what tells
    // it from a crash.
    if (it != state.modules.end() && it->second.pending_shutdown) return;
    // Crashes in a row find counts of 0, 1, 2 and then 3, so the first three are retried and the
    // fourth gives up.
    give_up = it != state.modules.end() && it->second.restart_count >= kMaxRestarts;
    if (give_up) it->second.pending_shutdown = true;
    uint32_t n = it != state.modules.end() ? it->second.restart_count : 0;
    attempt = n + 1;
    // The delay doubles with each try: counts 0, 1 and 2 give 2, 4 and 8 units, a unit being 1000
    // ms when start_manager sets it.
    delay_seconds = 1 << (n + 1);
    delay = state.restart_delay_unit * delay_seconds;
  }
  if (give_up) {
    ui->module_alert(name,
                     "Couldn\u2019t restart after several tries, so it was left stopped.\n\n"
                     "Open the Zorvek tray menu and choose Open log folder, then check the log "
                     "for \u201c" +
                         name + "\u201d for the error details.",
                     false);
    return;
  }
  log()->error("Module {} crashed (attempt {} of 3); restarting in {}s", name, attempt,
               delay_seconds);
  ui->module_alert(name,
                   "Stopped unexpectedly. Restarting in " + std::to_string(delay_seconds) +
                       " seconds\u2026\nAutomatic retry " + std::to_string(attempt) +
                       " of 3 \u2014 you don\u2019t need to do anything yet.",
                   false);
  std::this_thread::sleep_for(delay);
  std::lock_guard lock(shared->mutex());
  ManagerState& state = shared->state();
  // The entry is looked up anew because the lock was released during the sleep. The count is
  // stored before the start, so that the Started message finds it above zero and reports a
  // recovery. start_module does nothing if the module is already running by now or all modules are
  // being stopped.
  auto it = state.modules.find(name);
  if (it != state.modules.end()) it->second.restart_count = attempt;
  start_module(shared, name, std::nullopt);
}

// Handles one message at a time, so changes reach the table in the order received. Init matches no
// branch below and simply publishes the first snapshot.
void manager_loop(ModuleReceiver receiver, std::shared_ptr<SharedManagerState> shared) {
  while (true) {
    std::optional<ModuleMessage> message = receiver.recv();
    if (!message) {
      log()->error("Failed to receive Module message");
      return;
    }
    if (auto* n = std::get_if<module_message::Notification>(&*message)) {
      shared->state().ui->notification(n->title, n->message);
      continue;
    }
    ModuleStates snapshot;
    std::shared_ptr<ManagerUi> ui;
    std::optional<std::string> recovered_module;
    {
      std::lock_guard lock(shared->mutex());
      ManagerState& state = shared->state();
      ui = state.ui;
      if (auto* started = std::get_if<module_message::Started>(&*message)) {
        log()->info("Started module: {}", started->name);
        bool recovered = false;
        auto it = state.modules.find(started->name);
        if (it != state.modules.end()) {
          recovered = it->second.restart_count > 0;
          it->second.run_state = true;
          it->second.pid = started->pid;
          it->second.args = started->args;
          // Cleared before the check of stopping below, since stop_module sets it again. The pid
          // and child must be filed by then too, because stop_module needs both to send its
          // signal.
          it->second.pending_shutdown = false;
          state.children[started->name] = started->child;
          // A module whose start was under way when every module was asked to stop: it is told
          // to stop now, like the others, instead of running on until it is killed.
          if (state.stopping) stop_module(state, started->name);
        } else {
          log()->warn("Started unknown module {}, not in discovered set", started->name);
        }
        log()->debug("Modules: {}", modules_debug_string(state.modules));
        if (recovered) recovered_module = started->name;
      } else if (auto* stopped = std::get_if<module_message::Stopped>(&*message)) {
        const std::string& name = stopped->name;
        log()->info("Stopped module: {}", name);
        auto it = state.modules.find(name);
        if (it != state.modules.end()) {
          it->second.run_state = false;
          it->second.pid.reset();
          // Drops the handle, so that a later stop or kill doesn't signal a process that has
          // ended.
          state.children.erase(name);
          // Done before the restart thread starts, which reads the count. With a count of 2 and a
          // run of 600 s at a unit of one second, the next retry is attempt 1 after 2 s, not
          // attempt 3 after 8 s.
          if (it->second.restart_count > 0 &&
              stopped->ran_for >= state.restart_delay_unit * kGoodRunUnits) {
            it->second.restart_count = 0;
            log()->info(
                "Module {} had run for {}s before it stopped: its automatic restarts count from "
                "the first again",
                name, std::chrono::duration_cast<std::chrono::seconds>(stopped->ran_for).count());
          }
        }
        // An exit with status 0 is not restarted, even if nobody asked the module to stop.
        if (stopped->output.status == 0) {
          log()->info("Module {} exited successfully", name);
        } else {
          log()->debug("Module {} exited with error status", name);
          // Needs its own thread because the function sleeps for seconds while this loop must go
          // on receiving. It also takes the mutex held here, so it waits until this message has
          // been dealt with.
          auto restarting = zv::platform::start_detached_thread(
              "zv_desktop_lib::manager", [name, shared] { restart_crashed_module(name, shared); });
          if (!restarting) log()->error("{}", restarting.error().text());
          log()->debug("Module {} stdout: {}", name,
                       zv::platform::lossy_utf8(stopped->output.stdout_text));
          if (stopped->output.stderr_text.empty()) {
            log()->error("Module {} wrote nothing to its standard error before it stopped", name);
          } else {
            log()->error("Module {} stderr: {}", name, stopped->output.stderr_text);
          }
        }
      }
      // Copied under the lock, so the calls below have fixed data to work on after its release.
      snapshot = module_states(state);
    }
    if (recovered_module) ui->module_recovered(*recovered_module);
    ui->modules_changed(snapshot);
  }
}

}  // namespace

// Cuts at the first line feed and drops a carriage return before it: "error\r\nmore" gives
// "error". Text without a line feed is taken whole.
std::string first_line(std::string_view text) {
  std::string line(text.substr(0, text.find('\n')));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::shared_ptr<ManagerUi> daemon_ui() { return std::make_shared<DaemonUi>(); }

// Gives true once no runner is left, at once if there is none, and false if some still run at the
// timeout. The count has a mutex of its own, so waiting here keeps nobody from the module table.
bool SharedManagerState::wait_for_runners(std::chrono::milliseconds timeout) {
  std::unique_lock lock(runners_mutex_);
  return runners_done_.wait_for(lock, timeout, [&] { return live_runners_ == 0; });
}

void SharedManagerState::runner_started() {
  std::lock_guard lock(runners_mutex_);
  ++live_runners_;
}

void SharedManagerState::runner_finished() {
  std::lock_guard lock(runners_mutex_);
  if (--live_runners_ == 0) runners_done_.notify_all();
}

namespace {

// Whether an argument list already names the port ("--port N" or "--port=N").
bool names_port(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) {
    // The equals sign matters: an option such as --portable must not pass for the port.
    return a == "--port" || a.starts_with("--port=");
  });
}

}  // namespace

std::vector<std::string> module_command_args(std::string_view name,
                                             const std::optional<std::vector<std::string>>& args,
                                             uint16_t port, bool notify) {
  std::vector<std::string> out;
  if (notify) out.push_back("--output-only");
  // zv-sync would otherwise take its port from the server configuration file, which this
  // instance's port need not match (--port, the desktop's own config.toml, a profile): it always
  // gets the port, unless its configured arguments name one. Its options go before the
  // subcommand, so the port comes first. The profile reaches it through ZV_PROFILE.
  const bool sync = name == kSyncModule && !notify;
  // On port 5666 a module without configured arguments gets "--port 5666", and on 5600 it gets
  // nothing. One with arguments, even an empty list, gets just those, unless it runs in notify
  // mode. zv-sync with the argument "daemon" on port 5600 gets "--port 5600 daemon".
  if ((sync && !(args && names_port(*args))) || ((notify || !args) && port != kDefaultPort)) {
    out.push_back("--port");
    out.push_back(std::to_string(port));
  }
  if (args) out.insert(out.end(), args->begin(), args->end());
  return out;
}

// Writes the table on one line in name order. An empty optional shows as None, so a module never
// started differs from a stopped one, which shows Some(false).
std::string modules_debug_string(const std::map<std::string, Module>& modules) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, m] : modules) {
    if (!first) out += ", ";
    first = false;
    out += zv::platform::debug_quote(name) +
           ": Module { path: " + zv::platform::debug_quote(m.path.string()) + ", run_state: ";
    out += m.run_state ? (*m.run_state ? "Some(true)" : "Some(false)") : "None";
    out += ", pid: " + (m.pid ? "Some(" + std::to_string(*m.pid) + ")" : std::string("None"));
    out += ", restart_count: " + std::to_string(m.restart_count);
    out += std::string(", pending_shutdown: ") + (m.pending_shutdown ? "true" : "false");
    out += ", args: ";
    if (m.args) {
      out += "Some([";
      for (size_t i = 0; i < m.args->size(); ++i) {
        if (i) out += ", ";
        out += zv::platform::debug_quote((*m.args)[i]);
      }
      out += "])";
    } else {
      out += "None";
    }
    out += " }";
  }
  return out + "}";
}

// Gives nothing if the text isn't a JSON object or if title or message is missing or not a string;
// other fields are ignored.
std::optional<module_message::Notification> notification_from_line(const std::string& line) {
  auto value = zv::models::parse_json(line);
  if (!value || !value->is_object()) return std::nullopt;
  auto title = value->find("title");
  auto message = value->find("message");
  if (!title || !message || !title->is_string() || !message->is_string()) {
    return std::nullopt;
  }
  return module_message::Notification{title->get<std::string>(), message->get<std::string>()};
}

ModuleStates module_states(const ManagerState& state) {
  ModuleStates out;
  for (const auto& [name, m] : state.modules) out.emplace(name, m.run_state);
  return out;
}

// Call with the mutex held. It launches a runner and returns without waiting for the child, and
// the table changes only when the manager loop handles Started.
void start_module(const std::shared_ptr<SharedManagerState>& shared, const std::string& name,
                  const std::optional<std::vector<std::string>>& replacement_args) {
  ManagerState& state = shared->state();
  if (state.stopping) return;
  auto it = state.modules.find(name);
  if (it != state.modules.end() && it->second.run_state == true) return;
  if (it == state.modules.end()) {
    log()->error("Module {} not found in PATH", name);
    return;
  }
  // Replacement arguments win over the stored ones. Started carries them back into the table, so a
  // later restart uses them again.
  RunnerInputs in{
      name,         it->second.path, replacement_args ? replacement_args : it->second.args,
      state.sender, state.port,      shared};
  // zv-notify has its own runner because its standard output carries notifications to be read line
  // by line while it runs.
  if (name == "zv-notify") {
    log()->info("Using special zv-notify handler for module: {}", name);
    spawn_runner(std::move(in), &run_notify_module);
  } else {
    spawn_module_runner(std::move(in));
  }
}

// Takes the lock itself, so the caller must not hold it. A run_state that is empty or false leads
// to a start, since only a true one compares equal to true.
void toggle_module(const std::shared_ptr<SharedManagerState>& shared, const std::string& name) {
  std::lock_guard lock(shared->mutex());
  ManagerState& state = shared->state();
  auto it = state.modules.find(name);
  if (it != state.modules.end() && it->second.run_state == true) {
    stop_module(state, name);
  } else {
    start_module(shared, name, std::nullopt);
  }
}

// Call with the mutex held. Without a pid there is nothing to signal and pending_shutdown is left
// alone. The signal goes to the child's process group, and pid and run_state stay as they are
// until Stopped arrives.
void stop_module(ManagerState& state, const std::string& name) {
  auto it = state.modules.find(name);
  if (it == state.modules.end() || !it->second.pid) return;
  it->second.pending_shutdown = true;
  auto child = state.children.find(name);
  std::expected<void, std::error_code> sent =
      child == state.children.end() || !child->second
          ? std::unexpected(std::make_error_code(std::errc::no_such_process))
          : child->second->signal_group(SIGTERM);
  if (sent) {
    log()->debug("Sent SIGTERM to module: {}", name);
  } else {
    log()->error("Failed to send SIGTERM to module {}: {}", name, sent.error().message());
  }
}

// Reaches the children whose Started has been handled and whose Stopped has not. SIGKILL can't be
// caught, so modules get no chance to tidy up, unlike with stop_all_modules.
void kill_all_modules(ManagerState& state) {
  for (const auto& [name, child] : state.children) {
    if (child) (void)child->signal_group(SIGKILL);
  }
}

// The stopping flag makes start_module refuse, so neither a toggle nor a crash restart still
// waiting out its delay brings a module back. A child whose Started is still in the channel has no
// pid here yet; the manager loop stops it when the message comes.
void stop_all_modules(ManagerState& state) {
  state.stopping = true;
  std::vector<std::string> names;
  for (const auto& [name, m] : state.modules) names.push_back(name);
  for (const auto& name : names) stop_module(state, name);
}

std::shared_ptr<SharedManagerState> start_manager_with(
    uint16_t port, std::shared_ptr<ManagerUi> ui, std::map<std::string, Module> modules,
    const std::vector<std::string>& autostart, std::chrono::milliseconds restart_delay_unit) {
  auto [sender, receiver] = zv::platform::make_channel<ModuleMessage>();
  ManagerState state{sender, std::move(modules), port, std::move(ui), {}, restart_delay_unit};
  auto shared = std::make_shared<SharedManagerState>(std::move(state));
  // These runners start before the loop's thread exists; their messages wait in the channel until
  // it reads them.
  for (const auto& name : autostart) {
    std::lock_guard lock(shared->mutex());
    start_module(shared, name, std::nullopt);
  }
  sender.send(module_message::Init{});
  spawn_thread([receiver = std::move(receiver), shared]() mutable {
    manager_loop(std::move(receiver), shared);
  }).detach();
  return shared;
}

std::shared_ptr<SharedManagerState> start_manager(uint16_t port, std::shared_ptr<ManagerUi> ui) {
  const UserConfig& config = user_config();
  auto table = module_argument_table(config);
  auto found = discover_modules(
      module_search_list(zv::platform::env_bytes("PATH").value_or(""), config.discovery_paths));
  std::map<std::string, Module> modules;
  // Only discovered modules enter the table. Arguments configured for another name go unused, and
  // an autostart name that wasn't found ends as an error logged by start_module.
  for (auto& [name, path] : found) {
    Module m;
    m.path = path;
    if (auto t = table.find(name); t != table.end()) m.args = std::move(t->second);
    modules.emplace(name, std::move(m));
  }
  std::vector<std::string> autostart;
  for (const auto& entry : config.autostart.modules) {
    // Whichever form the entry has, only its name is taken here; the arguments come from the table
    // above.
    if (const auto* bare = std::get_if<std::string>(&entry)) {
      autostart.push_back(*bare);
    } else {
      autostart.push_back(std::get<ModuleEntryFull>(entry).name);
    }
  }
  return start_manager_with(port, std::move(ui), std::move(modules), autostart,
                            std::chrono::milliseconds(1000));
}

}  // namespace zv::desktop
