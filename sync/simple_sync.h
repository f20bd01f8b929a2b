// The simple form of the sync command: pull one peer database, the largest database of one host
// folder, or every peer of the sync folder (one combined report), and push this device's data.
// Each finds the sync folder itself and runs the sync pass. Log target zv_sync::sync_wrapper.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "client/zv_client.h"
#include "sync/list_command.h"
#include "sync/sync_error.h"
#include "sync/sync_pass.h"
#include "sync/sync_report.h"

namespace zv::sync {

// What these operations use of the sync program: its sync folder, its report writer and how it
// shows a transfer's progress.
struct SyncServices {
  SyncDirFinder get_sync_dir;
  ReportWriter write_last_report;
  TransferProgress show_progress;
};

std::expected<SyncReport, SyncError> pull_db(const client::blocking::ZvClient& client,
                                             const std::string& host,
                                             const std::filesystem::path& db_path,
                                             const SyncServices& services);
std::expected<SyncReport, SyncError> pull_host(const std::string& host,
                                               const client::blocking::ZvClient& client,
                                               const SyncServices& services);
std::expected<SyncReport, SyncError> pull_all(const client::blocking::ZvClient& client,
                                              const SyncServices& services);
std::expected<SyncReport, SyncError> push(const client::blocking::ZvClient& client,
                                          const SyncServices& services);

}  // namespace zv::sync
