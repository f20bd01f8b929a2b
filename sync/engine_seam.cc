/*
 * Fills the engine table with stubs that return the same error text and touch neither client nor
 * folder. Every slot is set, because calling an empty std::function would throw.
 */
#include "sync/engine_seam.h"

namespace zv::sync {

namespace {
constexpr const char* kMissing = "the sync engine's pass is not part of this build";
}

SyncEngine default_sync_engine() {
  SyncEngine engine;
  engine.sync_run = [](const SyncEngine::Client&, const SyncSpec&,
                       SyncMode) -> std::expected<SyncReport, std::string> {
    return std::unexpected(std::string(kMissing));
  };
  engine.pull_host = [](const std::string&,
                        const SyncEngine::Client&) -> std::expected<SyncReport, std::string> {
    return std::unexpected(std::string(kMissing));
  };
  engine.pull_all = [](const SyncEngine::Client&) -> std::expected<SyncReport, std::string> {
    return std::unexpected(std::string(kMissing));
  };
  // The two slots share a signature, so the stub is copied; assigning pull_all later leaves push
  // unchanged.
  engine.push = engine.pull_all;
  engine.list_buckets = [](const SyncEngine::Client&) -> std::expected<void, std::string> {
    return std::unexpected(std::string(kMissing));
  };
  return engine;
}

}  // namespace zv::sync
