// The list command: the peer databases of the sync folder and, for the local server, the own
// staging database and every peer database, the buckets each holds with their event counts. All
// output is logged at info level (zv_sync::sync).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "client/zv_client.h"
#include "sync/access_method.h"
#include "sync/sync_error.h"

namespace zv::sync {

// The sync folder as the sync program finds it, or why it cannot.
using SyncDirFinder = std::function<std::expected<std::filesystem::path, SyncError>()>;

std::expected<void, SyncError> list_buckets(const client::blocking::ZvClient& client,
                                            const SyncDirFinder& get_sync_dir);

// "Buckets in {}:", then each bucket id and, when info is enabled, its event count.
std::expected<void, SyncError> log_store_buckets(const AccessMethod& store);

}  // namespace zv::sync
