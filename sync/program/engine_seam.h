// What the sync program needs of the sync engine: one pass, the simple pulls and push, and the list
// command. The program calls them through this table, so its commands are tested with a fake
// engine; default_sync_engine wires in the real one with the program's sync folder, report
// writer and progress line.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/zv_client.h"
#include "models/datetime.h"
#include "sync/bucket_sync.h"
#include "sync/sync_error.h"
#include "sync/sync_mode.h"
#include "sync/sync_report.h"

namespace zv::sync {

struct SyncEngine {
  using Client = client::ZvClient;
  std::function<std::expected<SyncReport, SyncError>(const Client&, const SyncSpec&, SyncMode)>
      sync_run;
  std::function<std::expected<SyncReport, SyncError>(const std::string& host, const Client&)>
      pull_host;
  std::function<std::expected<SyncReport, SyncError>(const Client&)> pull_all;
  std::function<std::expected<SyncReport, SyncError>(const Client&)> push;
  std::function<std::expected<void, SyncError>(const Client&)> list_buckets;
};

// The engine the program runs with.
SyncEngine default_sync_engine();

}  // namespace zv::sync
