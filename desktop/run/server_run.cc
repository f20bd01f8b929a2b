#include "desktop/run/server_run.h"

#include <fmt/format.h>

#include <chrono>

#include "desktop/config/fatal.h"
#include "desktop/run/startup.h"
#include "desktop/run/store_close.h"
#include "platform/log.h"
#include "platform/port.h"
#include "platform/utf8.h"
#include "server/config.h"
#include "server/device_id.h"
#include "server/dirs.h"
#include "server/endpoints/rest_server.h"

namespace zv::desktop {
namespace {

constexpr auto kModulesStopBound = std::chrono::seconds(5);

auto log() { return zv::platform::logger("zv_desktop_lib"); }

StartError failure(std::string message, bool fatal = false) {
  return StartError{std::move(message), fatal, false};
}

// The event database's path as UTF-8 text, and the data folder's lock held while `lock` lives.
struct LockedDatabase {
  std::string path;
  zv::platform::FileLock lock;
};

// The event database of `profile`: its path, checked, and the data folder locked, with the
// failures worded as the mode tells them.
std::expected<LockedDatabase, StartError> database(const StartWording& wording,
                                                   std::string_view profile) {
  auto db = zv::server::db_path(profile);
  if (!db) {
    const std::string reason = db.error().text();
    switch (wording.db_path_reason) {
      case DbPathReason::kAloneFatal:
        if (!reason.empty()) return std::unexpected(failure(reason, true));
        break;
      case DbPathReason::kAppended:
        return std::unexpected(failure(wording.no_db_path + ": " + reason));
      case DbPathReason::kLeftOut:
        break;
    }
    return std::unexpected(failure(wording.no_db_path));
  }
  std::string path = db->string();
  if (!zv::platform::is_valid_utf8(path)) return std::unexpected(failure(wording.db_path_not_utf8));
  auto lock = lock_data_folder(*db);
  if (!lock) return std::unexpected(failure(lock.error().text()));
  return LockedDatabase{std::move(path), std::move(*lock)};
}

}  // namespace

StartWording tray_mode_wording(DbPathReason db_path_reason) {
  return {.no_db_path = "Failed to get db path",
          .db_path_reason = db_path_reason,
          .db_path_not_utf8 = "Database path is not valid UTF-8",
          .busy_port = "Port {} is already in use"};
}

std::expected<std::unique_ptr<ServerRun>, StartError> ServerRun::assemble(
    RunMode mode, const StartWording& wording, const CliArgs& args, const UserConfig& config) {
  // The daemon's failures past the command line are fatal where the mini mode's end it with 1.
  const bool daemon = mode == RunMode::kDaemon;
  std::unique_ptr<ServerRun> run(new ServerRun());
  run->mode_ = mode;
  run->port_ = effective_port(args, config.port);

  // Before any port is bound or module started: a second program on the same folder would wait
  // for the database forever.
  auto db = database(wording, args.profile);
  if (!db) return std::unexpected(db.error());
  run->folder_lock_.emplace(std::move(db->lock));

  // Before the store opens: a busy port ends the start with nothing else begun.
  auto free = zv::platform::loopback_port_free(run->port_);
  if (!free) {
    return std::unexpected(
        failure("Failed to check port availability: " + free.error().message(), daemon));
  }
  if (!*free) {
    StartError busy = failure(fmt::format(fmt::runtime(wording.busy_port), run->port_));
    busy.busy_port = true;
    return std::unexpected(busy);
  }
  // Only once the port is known to be free: a start that ends at the port neither reads nor
  // writes the server's configuration file.
  auto loaded_config = zv::server::try_load_config(args.profile, std::nullopt);
  if (!loaded_config) return std::unexpected(failure(loaded_config.error().text(), true));
  zv::server::ZVConfig server_config = std::move(*loaded_config);
  warn_server_config_port(server_config, args.profile, run->port_);

  auto device_id = zv::server::get_device_id();
  if (!device_id) return std::unexpected(failure(device_id.error().text(), daemon));
  auto asset_path = webui_asset_path();
  if (!asset_path) {
    return std::unexpected(
        failure(wording.missing_webui_dir.value_or(asset_path.error().text()), daemon));
  }
  auto opened = zv::datastore::new_datastore(db->path, false);
  if (!opened) return std::unexpected(failure(opened.error().text(), daemon));
  run->datastore_.emplace(std::move(*opened));
  zv::server::endpoints::ServerState state{*run->datastore_, *device_id, std::nullopt};
  if (*asset_path) state.asset_path = **asset_path;
  warn_profile_port(args.profile, run->port_);

  // The dashboard's address is never logged: it may carry the token.
  std::optional<std::string> token;
  if (!daemon && server_config.auth.api_key && !server_config.auth.api_key->empty()) {
    log()->info("Bootstrapping zv-webui API token into dashboard URL");
    token = *server_config.auth.api_key;
  }
  run->dashboard_url_ = zv::desktop::dashboard_url(run->port_, token);
  if (!wording.starting.empty()) {
    log()->info("{}", fmt::format(fmt::runtime(wording.starting), run->port_));
  }

  server_config.port = run->port_;
  auto built = zv::server::endpoints::build_server(std::move(state), server_config);
  if (!built) {
    // The windowed mode goes on without a server; the others end.
    if (mode == RunMode::kWindowed) {
      log()->error("Server exited with error: {}", built.error().text());
      return run;
    }
    if (daemon) {
      log()->error("Server exited with error: {}", built.error().text());
      log()->info("Server stopped, shutting down modules");
    }
    (void)close_store(*run->datastore_);
    run->datastore_.reset();
    return std::unexpected(failure(built.error().text()));
  }
  run->server_ = std::move(*built);
  return run;
}

ServerRun::~ServerRun() {
  if (server_thread_.joinable()) {
    server_->stop();
    server_thread_.join();
  }
}

void ServerRun::serve(std::function<void(const std::string& why)> on_failure) {
  auto target = mode_ == RunMode::kMini ? "zv_desktop_lib::mini" : "zv_desktop_lib";
  if (!server_) {
    served_.set_value({ServeOutcome::Kind::kError, "no server"});
    return;
  }
  serving_ = true;
  // Bound before any page or module looks for it.
  if (auto bound = server_->bind(); !bound) {
    zv::platform::logger(target)->error("Server exited with error: {}", bound.error().text());
    served_.set_value({ServeOutcome::Kind::kError, bound.error().text()});
    if (on_failure) on_failure(bound.error().text());
    return;
  }
  server_thread_ = spawn_thread([this, target, on_failure = std::move(on_failure)] {
    ServeOutcome outcome;
    try {
      if (auto served = server_->launch(); !served) {
        outcome = {ServeOutcome::Kind::kError, served.error().text()};
        zv::platform::logger(target)->error("Server exited with error: {}", outcome.why);
      }
    } catch (const std::exception& e) {
      outcome = {ServeOutcome::Kind::kPanic, e.what()};
      zv::platform::logger(target)->error("Server task panicked: {}", outcome.why);
    }
    served_.set_value(outcome);
    if (outcome.kind != ServeOutcome::Kind::kClean && on_failure) on_failure(outcome.why);
  });
}

ServeOutcome ServerRun::wait_for_server() { return served_future_.get(); }

void ServerRun::begin_closing() {
  if (datastore_) datastore_->begin_closing();
  if (server_) server_->stop();
}

const std::shared_ptr<SharedManagerState>& ServerRun::start_manager(std::shared_ptr<ManagerUi> ui) {
  manager_ = zv::desktop::start_manager(port_, std::move(ui));
  return manager_;
}

int ServerRun::finish(int code) {
  if (finished_) return code;
  finished_ = true;
  if (manager_) {
    {
      // After Quit the modules were asked already: a second SIGTERM could land in a module's
      // own clean-up and run it twice.
      std::lock_guard lock(manager_->mutex());
      if (!manager_->state().stopping) stop_all_modules(manager_->state());
    }
    if (!manager_->wait_for_runners(kModulesStopBound)) {
      std::lock_guard lock(manager_->mutex());
      kill_all_modules(manager_->state());
    }
  }
  // Requests that wait for a store that cannot begin a transaction fail now, so that the
  // server's stop does not wait for them.
  begin_closing();
  if (server_thread_.joinable()) server_thread_.join();
  server_.reset();
  if (datastore_ && !close_store(*datastore_)) code = 1;
  return code;
}

}  // namespace zv::desktop
