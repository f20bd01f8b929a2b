// The one sequence of every run mode around its own user interface. assemble() takes the server
// data folder's lock, checks the port, reads the server's configuration, the device id and the
// dashboard folder, opens the store and builds the server; serve() binds it and serves on a
// thread of its own; start_manager() starts the module manager; finish() is the orderly end:
// the modules stopped (those that do not stop in time ended), the server stopped, and the
// store's final commit. Every mode ends with its own exit code, or 1 when that commit failed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "datastore/datastore.h"
#include "desktop/config/cli.h"
#include "desktop/config/user_config.h"
#include "desktop/modules/manager.h"
#include "platform/file_lock.h"

namespace zv::server::endpoints {
class Server;
}

namespace zv::desktop {

enum class RunMode { kDaemon, kMini, kWindowed };

// What the person is told when the data folder's database path cannot be used: the text when the
// folder is unknown, and what is told of a known reason: nothing more, ": " and the reason, or the
// reason alone as a fatal error.
enum class DbPathReason { kLeftOut, kAppended, kAloneFatal };

// The texts of a run mode's start, as the person has always read them in that mode. A "{}" stands
// for the port.
struct StartWording {
  std::string no_db_path;
  DbPathReason db_path_reason = DbPathReason::kLeftOut;
  std::string db_path_not_utf8;
  std::string busy_port;
  // Told in place of the check's own text when ZV_WEBUI_DIR names a missing folder.
  std::optional<std::string> missing_webui_dir;
  // Logged once the store is open; nothing when empty.
  std::string starting;
};

// The texts of the modes with a tray (mini and windowed), which differ only in what they tell of
// a database path that cannot be found.
StartWording tray_mode_wording(DbPathReason db_path_reason);

// Why the server could not be assembled, worded as the mode tells it. A fatal one ends the
// process with exit code 101 in every mode; the others end the daemon and mini mode with 1.
struct StartError {
  std::string message;
  bool fatal = false;
  bool busy_port = false;

  const std::string& text() const { return message; }
};

// How the server's thread ended: by stop(), with the server's error, or by an exception.
struct ServeOutcome {
  enum class Kind { kClean, kError, kPanic } kind = Kind::kClean;
  std::string why;
};

class ServerRun {
 public:
  static std::expected<std::unique_ptr<ServerRun>, StartError> assemble(RunMode mode,
                                                                        const StartWording& wording,
                                                                        const CliArgs& args,
                                                                        const UserConfig& config);
  ~ServerRun();
  ServerRun(const ServerRun&) = delete;
  ServerRun& operator=(const ServerRun&) = delete;

  uint16_t port() const { return port_; }
  // The dashboard's address, with the API key as its token when one is configured.
  const std::string& dashboard_url() const { return dashboard_url_; }

  // Binds and serves on a thread of its own. `on_failure` gets the reason when the server ends
  // by itself (it cannot bind, fails or throws), on the serving thread or, when it cannot bind,
  // on the calling one; a failure is logged either way.
  void serve(std::function<void(const std::string& why)> on_failure);
  // Blocks until the server has ended (after serve()).
  ServeOutcome wait_for_server();
  // Ends the server: requests that wait for the store fail at once, the server stops.
  void begin_closing();

  const std::shared_ptr<SharedManagerState>& start_manager(std::shared_ptr<ManagerUi> ui);
  const std::shared_ptr<SharedManagerState>& manager() const { return manager_; }

  // The orderly end; `code`, or 1 when the store's final commit failed.
  int finish(int code);

 private:
  ServerRun() = default;

  RunMode mode_ = RunMode::kDaemon;
  uint16_t port_ = 0;
  std::string dashboard_url_;
  std::optional<zv::platform::FileLock> folder_lock_;
  std::optional<zv::datastore::Datastore> datastore_;
  std::unique_ptr<zv::server::endpoints::Server> server_;
  std::thread server_thread_;
  std::promise<ServeOutcome> served_;
  std::future<ServeOutcome> served_future_ = served_.get_future();
  bool serving_ = false;
  std::shared_ptr<SharedManagerState> manager_;
  bool finished_ = false;
};

}  // namespace zv::desktop
