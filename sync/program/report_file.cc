/*
 * Works out where the last-sync report lies and hands that path to the overloads that do the
 * reading and writing, so the environment is asked again on each call.
 */
#include "sync/program/report_file.h"

#include "platform/env.h"
#include "sync/program/profile_dirs.h"

namespace zv::sync {

namespace fs = std::filesystem;

std::expected<fs::path, SyncError> last_report_path() {
  if (auto value = platform::env_text("ZV_SYNC_LAST_REPORT"); value && !value->empty())
    return fs::path(*value);
  auto dir = data_dir();
  if (!dir) return std::unexpected(std::string("Could not get data dir"));
  return *dir / "zv-sync" / "last-sync-report.json";
}

// An unknown path is passed on as the error it is, and the overload that takes it has to deal with
// it.
void write_last_report(const SyncReport& report) { write_last_report(last_report_path(), report); }

std::expected<std::optional<SyncReport>, SyncError> read_last_report() {
  return read_last_report(last_report_path());
}

}  // namespace zv::sync
