// The module manager: finds the module programs, starts each as a supervised child process on a
// runner thread of its own, restarts one that stops unexpectedly (after 2, 4 and 8 seconds, then
// gives up; a run of ten minutes or more starts the count again), logs what each writes to its
// standard error, relays the notifications that zv-notify prints, and stops them all on the way
// out.
// One manager thread reads the runners' messages; every other thread reaches the modules through
// the shared state under its one mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/channel.h"

namespace zv::platform {
class ChildProcess;
}

namespace zv::desktop {

struct Module {
  std::filesystem::path path;
  std::optional<bool> run_state;  // absent: never started; true running; false stopped
  std::optional<uint32_t> pid;
  uint32_t restart_count = 0;
  bool pending_shutdown = false;
  std::optional<std::vector<std::string>> args;
};

struct ProcessOutput {
  std::string stdout_text;  // the last bytes the module wrote to its standard output
  std::string stderr_text;  // its last lines of standard error, as UTF-8 text
  int status = 0;
};

namespace module_message {
struct Started {
  std::string name;
  std::optional<std::vector<std::string>> args;
  uint32_t pid = 0;
  std::shared_ptr<zv::platform::ChildProcess> child;  // the runner's child, for stop_module
};
struct Stopped {
  std::string name;
  ProcessOutput output;
  std::chrono::milliseconds ran_for{0};  // from the start of the process to its end
};
struct Init {};
struct Notification {
  std::string title;
  std::string message;
};
}  // namespace module_message
using ModuleMessage = std::variant<module_message::Started, module_message::Stopped,
                                   module_message::Init, module_message::Notification>;

using ModuleSender = zv::platform::Sender<ModuleMessage>;
using ModuleReceiver = zv::platform::Receiver<ModuleMessage>;

// Module name to run state, in name order.
using ModuleStates = std::map<std::string, std::optional<bool>>;

// How the manager tells the person what happens; daemon mode only logs.
class ManagerUi {
 public:
  virtual ~ManagerUi() = default;
  virtual void notification(const std::string& title, const std::string& message) = 0;
  virtual void module_recovered(const std::string& name) = 0;
  virtual void module_alert(const std::string& name, const std::string& text, bool ok) = 0;
  virtual void modules_changed(const ModuleStates& states) = 0;
};

// The first line of a module's message, without a carriage return at its end: what a notification
// or a log line shows of a longer text.
std::string first_line(std::string_view text);

// The daemon mode's user interface: log lines only.
std::shared_ptr<ManagerUi> daemon_ui();

struct ManagerState {
  ModuleSender sender;
  std::map<std::string, Module> modules;
  uint16_t port = 5600;
  std::shared_ptr<ManagerUi> ui;
  // The running children, so that stop_module signals the process its runner owns.
  std::map<std::string, std::shared_ptr<zv::platform::ChildProcess>> children;
  // One second in production; the restart delays are 2, 4 and 8 of these, and a run of 600 of
  // them (ten minutes) gives a module its automatic restarts back.
  std::chrono::milliseconds restart_delay_unit{1000};
  // Set by stop_all_modules: the program is on its way out, so nothing is started any more (a
  // restart that was waiting out its delay included).
  bool stopping = false;
};

class SharedManagerState {
 public:
  explicit SharedManagerState(ManagerState state) : state_(std::move(state)) {}
  std::mutex& mutex() { return mutex_; }
  ManagerState& state() { return state_; }  // with mutex() held
  // Waits until every runner thread has ended, for at most `timeout`. Takes no state lock.
  bool wait_for_runners(std::chrono::milliseconds timeout);
  void runner_started();
  void runner_finished();

 private:
  std::mutex mutex_;
  ManagerState state_;
  std::mutex runners_mutex_;
  std::condition_variable runners_done_;
  int live_runners_ = 0;
};

// Discovers the modules, starts the configured ones, and starts the manager thread.
std::shared_ptr<SharedManagerState> start_manager(uint16_t port, std::shared_ptr<ManagerUi> ui);

// The same, over an explicit module table (tests, and start_manager itself).
std::shared_ptr<SharedManagerState> start_manager_with(
    uint16_t port, std::shared_ptr<ManagerUi> ui, std::map<std::string, Module> modules,
    const std::vector<std::string>& autostart, std::chrono::milliseconds restart_delay_unit);

// These are called with the state's mutex held.
void start_module(const std::shared_ptr<SharedManagerState>& shared, const std::string& name,
                  const std::optional<std::vector<std::string>>& replacement_args);
void stop_module(ManagerState& state, const std::string& name);
void stop_all_modules(ManagerState& state);
// A click on a module's menu item, under the state's mutex (taken here): stops the module when it
// runs, starts it otherwise (a name the manager does not know is logged as not found).
void toggle_module(const std::shared_ptr<SharedManagerState>& shared, const std::string& name);
// Ends every module still running, and whatever it started, at once (SIGKILL to each group):
// the last step of an orderly end, for modules that did not stop when asked.
void kill_all_modules(ManagerState& state);

ModuleStates module_states(const ManagerState& state);

// The argument list a runner passes: for zv-notify "--output-only" first; then "--port <port>"
// when the port is not 5600 and no arguments are configured (always for zv-notify), and for
// zv-sync whatever the port unless its configured arguments name one; then the configured ones.
std::vector<std::string> module_command_args(std::string_view name,
                                             const std::optional<std::vector<std::string>>& args,
                                             uint16_t port, bool notify);

// The structured debug text of the module table ("Modules: {}").
std::string modules_debug_string(const std::map<std::string, Module>& modules);

// Reads one line that zv-notify printed: a notification when it is a JSON object with string
// members "title" and "message".
std::optional<module_message::Notification> notification_from_line(const std::string& line);

}  // namespace zv::desktop
