/*
 * Fills the SyncEngine table with functions that forward to the real engine. The simple pulls and
 * the push receive the program's sync folder, report writer and progress line as one SyncServices
 * value, while sync_run and list_buckets take just the parts they need.
 */
#include "sync/program/engine_seam.h"

#include "sync/list_command.h"
#include "sync/program/profile_dirs.h"
#include "sync/program/progress.h"
#include "sync/program/report_file.h"
#include "sync/simple_sync.h"
#include "sync/sync_pass.h"

namespace zv::sync {

namespace {

SyncServices services() {
  // The folder is passed as a function, so ZV_SYNC_DIR and the home folder are looked up when the
  // engine asks, not when the table is built.
  return SyncServices{[] {
                        // The engine reports its own "Could not get sync dir" when this fails.
                        return get_sync_dir();
                      },
                      [](const SyncReport& report) { write_last_report(report); },
                      show_transfer_progress};
}

}  // namespace

SyncEngine default_sync_engine() {
  SyncEngine engine;
  engine.sync_run = [](const SyncEngine::Client& client, const SyncSpec& plan, SyncMode mode) {
    // The caller's plan is const, so the progress line is set on a copy; it replaces any progress
    // function the plan already had.
    SyncSpec shown = plan;
    shown.progress = show_transfer_progress;
    return sync_run(client, shown, mode, services().write_last_report);
  };
  engine.pull_host = [](const std::string& host, const SyncEngine::Client& client) {
    return pull_host(host, client, services());
  };
  engine.pull_all = [](const SyncEngine::Client& client) { return pull_all(client, services()); };
  engine.push = [](const SyncEngine::Client& client) { return push(client, services()); };
  engine.list_buckets = [](const SyncEngine::Client& client) {
    return list_buckets(client, services().get_sync_dir);
  };
  return engine;
}

}  // namespace zv::sync
