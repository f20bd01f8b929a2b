// What the sync program needs of the sync engine: one pass, the simple pulls and push, and the list
// command. The program calls them through this table, so its commands are tested without the
// engine and the engine is wired in at one place (default_sync_engine).
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/zv_client.h"
#include "models/datetime.h"
#include "sync/sync_mode.h"
#include "sync/sync_report.h"

namespace zv::sync {

// What one pass is given.
struct SyncSpec {
  std::filesystem::path path;                     // the sync folder, or a host folder of it
  std::optional<std::filesystem::path> path_db;   // a single database file to pull from
  std::optional<std::vector<std::string>> buckets;  // bucket ids, "*" for all
  std::optional<models::DateTime> start;
};

struct SyncEngine {
  using Client = client::ZvClient;
  std::function<std::expected<SyncReport, std::string>(const Client&, const SyncSpec&, SyncMode)>
      sync_run;
  std::function<std::expected<SyncReport, std::string>(const std::string& host, const Client&)>
      pull_host;
  std::function<std::expected<SyncReport, std::string>(const Client&)> pull_all;
  std::function<std::expected<SyncReport, std::string>(const Client&)> push;
  std::function<std::expected<void, std::string>(const Client&)> list_buckets;
};

// The engine the program runs with.
SyncEngine default_sync_engine();

}  // namespace zv::sync
