#include "sync/program/commands.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/log.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "sync/paths.h"
#include "sync/program/profile_dirs.h"
#include "sync/program/report_file.h"
#include "sync/program/sync_config.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "zv_sync";

// A channel with room for one message; the signal thread sends, the daemon loop receives.
class StopChannel {
 public:
  void send() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }
  // True when a message came within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return stopped_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

std::expected<SyncSpec, SyncError> build_plan(const PassOptions& options) {
  auto sync_dir = get_sync_dir();
  if (!sync_dir) return std::unexpected(sync_dir.error());
  if (options.sync_db) {
    platform::logger(kTarget)->info("Using sync db: {}", path_text(*options.sync_db));
    if (!options.sync_db->is_absolute()) {
      return std::unexpected(std::string("Sync db path must be absolute"));
    }
    if (!is_inside_folder(*options.sync_db, *sync_dir)) {
      return std::unexpected(std::string("Sync db path must be in sync directory"));
    }
  }
  return SyncSpec{*sync_dir, options.sync_db, options.buckets, options.start_date};
}

}  // namespace

bool is_inside_folder(const fs::path& path, const fs::path& folder) {
  return path_starts_with(path.lexically_normal(), folder.lexically_normal());
}

std::expected<void, SyncError> run_daemon(const client::ZvClient& client,
                                          const PassOptions& options, const SyncEngine& engine,
                                          std::chrono::milliseconds interval) {
  auto log = platform::logger(kTarget);
  log->info("Starting daemon...");
  SyncMode mode;
  // Without --mode the mode follows the configuration file, read again before every pass, so
  // that a changed `pull` takes effect at the next pass; the choice is logged at the start and
  // whenever it changes.
  std::optional<SyncMode> logged;
  auto mode_from_config = [&]() -> std::expected<SyncMode, SyncError> {
    auto config = read_user_config();
    if (!config) return std::unexpected(config.error());
    bool pull = config->first.daemon.pull;
    SyncMode chosen = pull ? SyncMode::Both : SyncMode::Push;
    if (logged != chosen) {
      log->info("zv-sync config: {} (pull={}) -> daemon mode: {}", path_text(config->second),
                pull ? "true" : "false", sync_mode_text(chosen));
      logged = chosen;
    }
    return chosen;
  };
  if (options.mode) {
    mode = *options.mode;
    log->info("zv-sync: explicit --mode {} overrides config", sync_mode_text(mode));
  } else {
    auto chosen = mode_from_config();
    if (!chosen) return std::unexpected(chosen.error());
    mode = *chosen;
  }

  // The signals are blocked before the passes start their worker threads, so only the waiting
  // thread receives them.
  auto stop = std::make_shared<StopChannel>();
  platform::block_termination_signals();
  auto waiting = platform::start_detached_thread(kTarget, [stop] {
    platform::wait_for_termination_signal();
    stop->send();
  });
  if (!waiting) return std::unexpected(waiting.error().text());

  auto plan = build_plan(options);
  if (!plan) return std::unexpected(plan.error());

  for (bool first = true;; first = false) {
    if (!first && !options.mode) {
      if (auto chosen = mode_from_config(); chosen) {
        mode = *chosen;
      } else {
        log->warn("Could not read the zv-sync configuration: {}; this pass keeps daemon mode {}",
                  chosen.error().text(), sync_mode_text(mode));
      }
    }
    // A failed pass (a server that is away, a folder that cannot be written) ends nothing: the
    // next pass may find it mended.
    auto report = engine.sync_run(client, *plan, mode);
    if (report) {
      if (log->should_log(spdlog::level::info)) log->info("{}", report_summary(*report));
      write_last_report(*report);
    } else {
      log->error("Error during sync cycle: {}", report.error().text());
    }
    log->info("Sync pass done, sleeping for 5 minutes");
    if (stop->wait_for(interval)) {
      log->info("Termination signal received, shutting down.");
      return {};
    }
  }
}

std::expected<void, SyncError> run_sync_command(
    const client::ZvClient& client, const std::optional<std::vector<std::string>>& hosts,
    const PassOptions& options, const SyncEngine& engine) {
  auto log = platform::logger(kTarget);
  bool advanced = options.start_date || options.buckets || options.mode || options.sync_db;
  if (advanced) {
    auto plan = build_plan(options);
    if (!plan) return std::unexpected(plan.error());
    auto report = engine.sync_run(client, *plan, options.mode.value_or(SyncMode::Both));
    if (!report) return std::unexpected(report.error());
    if (log->should_log(spdlog::level::info)) log->info("{}", report_summary(*report));
    write_last_report(*report);
    return {};
  }

  SyncReport combined = new_sync_report(SyncMode::Both);
  std::optional<std::string> failure;
  bool push = true;
  if (hosts) {
    for (const auto& host : *hosts) {
      log->info("Pulling from host: {}", host);
      // A host name becomes a folder name of the sync folder: only one plain component.
      auto safe = check_path_component(host, "host");
      auto report = safe ? engine.pull_host(host, client)
                         : std::expected<SyncReport, SyncError>(std::unexpected(safe.error()));
      if (!report) {
        add_pull_failure(combined, host, report.error().text());
        failure = report.error().text();
        push = false;  // a host asked for by name that fails ends the command
        break;
      }
      merge_reports(combined, std::move(*report));
    }
  } else {
    log->info("Pulling from all hosts");
    // A pull that fails is recorded and this device's data is still pushed: nothing the peers'
    // files hold keeps it from being published.
    auto report = engine.pull_all(client);
    if (report) {
      merge_reports(combined, std::move(*report));
    } else {
      add_pull_failure(combined, report.error().text());
      failure = report.error().text();
    }
  }
  if (push) {
    log->info("Pushing local data");
    auto report = engine.push(client);
    if (report) {
      merge_reports(combined, std::move(*report));
    } else {
      add_push_failure(combined, report.error().text());
      if (!failure) failure = report.error().text();
    }
  }
  combined.finished = models::datetime_now();
  if (log->should_log(spdlog::level::info)) log->info("{}", report_summary(combined));
  write_last_report(combined);
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace zv::sync
