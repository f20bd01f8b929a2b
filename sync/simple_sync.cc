/*
 * Turns the simple sync requests into runs of the sync pass. Each operation finds the sync folder
 * through the given services, and a host name is checked before it is used as a folder name.
 * Pulling a host picks one file and hands it to pull_db; pulling everything discovers the peers
 * and calls pull_db for each, merging the results into one report. Errors travel back as values,
 * and a peer that fails doesn't stop the others.
 */
#include "sync/simple_sync.h"

#include <system_error>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "sync/device_ids.h"
#include "sync/paths.h"
#include "sync/pull_diagnostics.h"
#include "sync/remote_db.h"

namespace zv::sync {

namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> wrapper_log() { return platform::logger("zv_sync::sync_wrapper"); }

std::expected<fs::path, SyncError> find_sync_dir(const SyncServices& services) {
  // A finder that isn't set counts as one that failed. Either way the caller gets the fixed
  // message below, not the finder's own text.
  auto dir = services.get_sync_dir ? services.get_sync_dir()
                                   : std::expected<fs::path, SyncError>(std::unexpected(""));
  if (!dir) return std::unexpected(std::string("Could not get sync dir"));
  return std::move(*dir);
}

// A host name becomes a folder name only as one safe component.
std::expected<fs::path, SyncError> host_folder(const fs::path& sync_dir, const std::string& host) {
  if (auto checked = check_path_component(host, "host name"); !checked) {
    return std::unexpected(checked.error());
  }
  return sync_dir / host;
}

// The local server's device id, once it answers: the own databases are never pulled.
std::expected<std::string, SyncError> own_device_id(const client::blocking::ZvClient& client) {
  if (auto up = client.wait_for_start(); !up) return std::unexpected(SyncError(up.error().text()));
  auto info = client.get_info();
  if (!info) return std::unexpected(SyncError(info.error().text()));
  return std::move(info->device_id);
}

}  // namespace

std::expected<SyncReport, SyncError> pull_db(const client::blocking::ZvClient& client,
                                             const std::string& host, const fs::path& db_path,
                                             const SyncServices& services) {
  if (auto up = client.wait_for_start(); !up) return std::unexpected(SyncError(up.error().text()));
  auto sync_dir = find_sync_dir(services);
  if (!sync_dir) return std::unexpected(sync_dir.error());
  // Only the check of the host name matters here; the resulting folder isn't used, because db_path
  // alone tells the pass which database to pull.
  if (auto folder = host_folder(*sync_dir, host); !folder) return std::unexpected(folder.error());
  // The pass looks for the database in the whole sync folder, so that either layout is found.
  SyncSpec plan;
  plan.path = std::move(*sync_dir);
  plan.path_db = db_path;
  plan.progress = services.show_progress;
  return sync_run(client, plan, SyncMode::Pull, services.write_last_report);
}

std::expected<SyncReport, SyncError> push(const client::blocking::ZvClient& client,
                                          const SyncServices& services) {
  auto sync_dir = find_sync_dir(services);
  if (!sync_dir) return std::unexpected(sync_dir.error());
  // This device's data goes into the folder named after its own host name, which must pass the
  // same check as a name given by the user.
  auto folder = host_folder(*sync_dir, client.hostname());
  if (!folder) return std::unexpected(folder.error());
  SyncSpec plan;
  plan.path = std::move(*folder);
  plan.progress = services.show_progress;
  return sync_run(client, plan, SyncMode::Push, services.write_last_report);
}

std::expected<SyncReport, SyncError> pull_host(const std::string& host,
                                               const client::blocking::ZvClient& client,
                                               const SyncServices& services) {
  auto sync_dir = find_sync_dir(services);
  if (!sync_dir) return std::unexpected(sync_dir.error());
  auto folder = host_folder(*sync_dir, host);
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  // The folder is opened before the server is asked for its id, so a mistyped host name fails at
  // once instead of after the wait for the server.
  fs::directory_iterator host_entries(*folder, ec);
  if (ec) return std::unexpected(ec.message());
  auto own = own_device_id(client);
  if (!own) return std::unexpected(own.error());

  struct Candidate {
    fs::path path;
    std::uintmax_t size = 0;
  };
  std::vector<Candidate> candidates;
  for (const auto& entry : host_entries) {
    std::error_code type_ec;
    // symlink_status looks at the entry itself, so a link to a folder isn't entered; the file
    // check below treats links to databases the same way.
    if (!fs::is_directory(entry.symlink_status(type_ec))) continue;
    if (entry.path().filename().native() == *own) continue;  // this device's own folder
    std::error_code list_ec;
    fs::directory_iterator device_entries(entry.path(), list_ec);
    if (list_ec) continue;
    for (const auto& file : device_entries) {
      std::error_code file_ec;
      const std::string name = file.path().filename().native();
      if (!fs::is_regular_file(file.symlink_status(file_ec)) || !is_pulled_database_name(name)) {
        continue;
      }
      // A file can vanish between the listing and this call, as when a sync tool replaces it; it
      // is then left out rather than failing the whole pull.
      std::uintmax_t size = file.file_size(file_ec);
      if (file_ec) continue;
      candidates.push_back({file.path(), size});
    }
  }
  if (candidates.empty()) {
    return std::unexpected("No db found in sync folder " + path_text(*folder));
  }
  // A device's own sync file first (another name is a copy a file-sync tool made), then the
  // largest.
  auto is_staging = [](const Candidate& c) { return c.path.filename() == kStagingFileName; };
  const Candidate* chosen = &candidates.front();
  for (const auto& c : candidates) {
    // The pairs compare the flag first and the size second: (true, 50) beats (false, 90), while
    // (false, 12) beats (false, 9). A full tie goes to the later entry, in the directory's own
    // order.
    if (std::pair(is_staging(c), c.size) >= std::pair(is_staging(*chosen), chosen->size)) {
      chosen = &c;
    }
  }
  if (candidates.size() > 1) {
    std::vector<fs::path> paths;
    for (const auto& c : candidates) paths.push_back(c.path);
    wrapper_log()->warn(
        "More than one db found in sync folder for host, choosing {} (test.db before the largest) "
        "of {}",
        path_text(chosen->path), path_debug_list(paths));
  }
  // Exactly one database is pulled, even when the host folder holds several devices.
  return pull_db(client, host, chosen->path, services);
}

std::expected<SyncReport, SyncError> pull_all(const client::blocking::ZvClient& client,
                                              const SyncServices& services) {
  auto log = wrapper_log();
  auto sync_dir = find_sync_dir(services);
  if (!sync_dir) return std::unexpected(sync_dir.error());
  auto own = own_device_id(client);
  if (!own) return std::unexpected(own.error());
  auto found = discover_peers(*sync_dir, *own, std::nullopt);
  if (!found) return std::unexpected(found.error().message());
  DedupedDbs dbs = std::move(*found);

  SyncReport report = new_sync_report(SyncMode::Pull);
  // Duplicate copies that lost the choice still appear in the report, each with its reason, so the
  // user can see why a file wasn't pulled.
  for (const auto& skipped : dbs.skipped) {
    report.peers.push_back(PeerReport{skipped.remote.device_id,
                                      skipped.remote.hostname,
                                      path_text(skipped.remote.path),
                                      PeerSkipped{skipped.reason},
                                      {}});
  }
  const std::vector<fs::path> kept_paths = copy_remote_db_paths(dbs.kept);
  add_report_warnings(report, own_id_of_other_hosts_warnings(dbs.own, *own, client.hostname()));
  add_report_warnings(report, report_unpulled_peers(*sync_dir, *own, kept_paths));
  // Having no peers is a success: the report goes back with the warnings gathered above, which may
  // explain why nothing was found.
  if (dbs.kept.empty()) {
    log->info("No remote databases found in {}", path_text(*sync_dir));
    report.finished = models::datetime_now();
    return report;
  }
  log->info("Pulling {} remote database(s): {}", dbs.kept.size(), path_debug_list(kept_paths));

  std::uint64_t attempted = 0;
  std::uint64_t succeeded = 0;
  std::string last_error;
  for (const auto& remote : dbs.kept) {
    ++attempted;
    // Each peer gets a pass of its own, so a failure is recorded in the combined report and the
    // loop goes on.
    auto pulled = pull_db(client, remote.hostname, remote.path, services);
    if (pulled) {
      merge_reports(report, std::move(*pulled));
      ++succeeded;
      continue;
    }
    log->warn("Skipping peer '{}' ({}): {}", remote.hostname, path_text(remote.path),
              pulled.error().text());
    report.peers.push_back(PeerReport{remote.device_id,
                                      remote.hostname,
                                      path_text(remote.path),
                                      PeerFailedOutcome{pulled.error().text()},
                                      {}});
    last_error = pulled.error().text();
  }
  report.finished = models::datetime_now();
  // Only a total failure is an error: with one success out of three, the report is returned and
  // lists the two failed peers. An error return can't carry the report, so it is passed to the
  // writer first.
  if (attempted > 0 && succeeded == 0) {
    if (services.write_last_report) services.write_last_report(report);
    return std::unexpected("all " + std::to_string(attempted) +
                           " peers failed; last error: " + last_error);
  }
  return report;
}

}  // namespace zv::sync
