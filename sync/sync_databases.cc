#include "sync/sync_databases.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <thread>

#include "datastore/datastore_instance.h"
#include "datastore/sqlite.h"
#include "datastore/worker.h"
#include "platform/log.h"
#include "platform/regular_file.h"
#include "sync/paths.h"

namespace zv::sync {

namespace fs = std::filesystem;
using datastore::Datastore;
using datastore::DatastoreError;
using datastore::DatastoreErrorKind;
using datastore::SqliteConnection;

namespace {

constexpr const char* kSyncTarget = "zv_sync::sync";
// How often a peer's file is opened again when it changed while it was opened.
constexpr int kOpenAttempts = 3;

// The tables the read-only store reads, each with the columns it reads.
struct ExpectedTable {
  const char* name;
  std::array<const char*, 7> columns;  // nullptr-terminated
};
constexpr std::array<ExpectedTable, 3> kExpectedTables = {{
    {"buckets", {"id", "name", "type", "client", "hostname", "created", "data"}},
    {"events", {"id", "bucketrow", "starttime", "endtime", "data", nullptr, nullptr}},
    {"key_value", {"key", "value", "last_modified", nullptr, nullptr, nullptr, nullptr}},
}};

// Nothing when every expected table is a table with its columns; else what is wrong.
std::expected<void, SyncError> check_schema(SqliteConnection& conn) {
  for (const ExpectedTable& table : kExpectedTables) {
    auto type = conn.prepare("SELECT type FROM sqlite_schema WHERE name = ?1");
    if (!type) return std::unexpected(type.error().text());
    if (auto bound = type->bind(1, std::string_view(table.name)); !bound)
      return std::unexpected(bound.error().text());
    auto row = type->step();
    if (!row) return std::unexpected(row.error().text());
    if (!*row) return std::unexpected(fmt::format("no table '{}'", table.name));
    auto kind = type->get_text(0);
    if (!kind) return std::unexpected(kind.error().text());
    if (*kind != "table") {
      return std::unexpected(fmt::format("'{}' is not a table but of type {}", table.name, *kind));
    }
    for (const char* column : table.columns) {
      if (column == nullptr) break;
      auto found = conn.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
      if (!found) return std::unexpected(found.error().text());
      (void)found->bind(1, std::string_view(table.name));
      (void)found->bind(2, std::string_view(column));
      auto has = found->step();
      if (!has) return std::unexpected(has.error().text());
      if (!*has) {
        return std::unexpected(fmt::format("table '{}' has no column '{}'", table.name, column));
      }
    }
  }
  return {};
}

// Why a peer file was refused before any store started on it: the check, and the cause
// without the path.
struct ProbeFailure {
  enum class Step { Open, ReadVersion, OtherVersion, Schema, Buckets };
  Step step = Step::Open;
  std::string cause;
};

// What the read-only store would do when it opens the file, on a probe connection that is closed
// again before the store starts; its reading of every bucket only with `read_buckets` (it scans
// the events, so a pass leaves it to the store and repeats it only to tell why a store did not
// start).
std::expected<void, ProbeFailure> probe_peer_file(const std::string& path, bool read_buckets) {
  using Step = ProbeFailure::Step;
  // Only a regular file is opened: a FIFO or a link put in the sync folder must not hold or
  // redirect the caller.
  if (auto regular = platform::check_regular_file(path); !regular) {
    return std::unexpected(ProbeFailure{Step::Open, regular.error()});
  }
  auto probe = datastore::open_read_only_connection(path);
  if (!probe) return std::unexpected(ProbeFailure{Step::Open, probe.error().text()});
  auto version = probe->pragma_int("user_version");
  if (!version) {
    return std::unexpected(ProbeFailure{Step::ReadVersion, version.error().text()});
  }
  if (*version != kSupportedDbVersion) {
    return std::unexpected(ProbeFailure{Step::OtherVersion, version_mismatch_text(*version)});
  }
  if (auto schema = check_schema(*probe); !schema) {
    return std::unexpected(ProbeFailure{Step::Schema, schema.error().text()});
  }
  if (!read_buckets) return {};
  if (auto instance = datastore::DatastoreInstance::create(*probe, /*migrate=*/false); !instance) {
    return std::unexpected(ProbeFailure{Step::Buckets, instance.error().text()});
  }
  return {};
}

std::chrono::nanoseconds since_epoch_now() {
  return std::chrono::system_clock::now().time_since_epoch();
}

// Why this device's own existing file cannot be used, read without touching it: no database, or
// one of a newer version (an older one is brought up to date by the store).
std::optional<std::string> check_own_file(const fs::path& db_path) {
  const std::string shown = path_text(db_path);
  std::error_code ec;
  if (fs::file_size(db_path, ec) == 0 && !ec) return std::nullopt;  // the store starts it anew
  auto conn = datastore::open_read_only_connection(db_path.native());
  auto version =
      conn ? conn->pragma_int("user_version")
           : std::expected<int64_t, datastore::SqliteError>(std::unexpected(conn.error()));
  if (!version) {
    return fmt::format(
        "This device's sync file {} is not a database ({}): move it away, and the next push "
        "writes a new one",
        shown, version.error().text());
  }
  if (*version > kSupportedDbVersion) {
    return fmt::format("This device's sync file {} was {}", shown, version_mismatch_text(*version));
  }
  return std::nullopt;
}

}  // namespace

std::string not_arrived_text(std::string_view shown) {
  return fmt::format("{} is empty (0 bytes): it is pulled once a whole copy of it has arrived",
                     shown);
}

std::string version_mismatch_text(std::int64_t version) {
  if (version > kSupportedDbVersion) {
    return fmt::format(
        "made by a newer zv-sync (version {}; this one reads {}): update this device", version,
        kSupportedDbVersion);
  }
  if (version > 0) {
    return fmt::format(
        "made by an older zv-sync (version {}; this one reads {}): update zv-sync on the device "
        "that wrote it",
        version, kSupportedDbVersion);
  }
  return "not a zv-sync database (it has no schema version)";
}

std::expected<Datastore, DatastoreError> new_read_only(std::string path) {
  // A damaged bucket table is told here, with the file, rather than as a store that stopped.
  if (auto probed = probe_peer_file(path, /*read_buckets=*/true); !probed) {
    const ProbeFailure& failure = probed.error();
    if (failure.step == ProbeFailure::Step::OtherVersion) {
      return std::unexpected(DatastoreError::old_db_version(failure.cause));
    }
    const char* what = failure.step == ProbeFailure::Step::Open          ? "read-only open"
                       : failure.step == ProbeFailure::Step::ReadVersion ? "user_version read"
                       : failure.step == ProbeFailure::Step::Schema      ? "schema check"
                                                                         : "bucket read";
    return std::unexpected(DatastoreError::internal_error(
        fmt::format("{} failed for {}: {}", what, path, failure.cause)));
  }
  return Datastore::new_with_method(datastore::DatastoreMethod::FileReadOnly(std::move(path)),
                                    /*legacy_import=*/false);
}

std::expected<std::optional<platform::FileIdentity>, std::error_code> wait_until_quiet(
    const fs::path& path, const PeerQuiet& wait) {
  auto seen = platform::file_identity(path);
  if (!seen) return std::unexpected(seen.error());
  const std::chrono::nanoseconds last_change(std::max(seen->modified_ns, seen->changed_ns));
  if (since_epoch_now() - last_change >= wait.quiet) return *seen;
  // Written a moment ago (or stamped by a clock ahead of this one): watched until it stays the
  // same for the quiet time.
  const auto started = std::chrono::steady_clock::now();
  auto seen_at = started;
  const auto step = std::max(std::chrono::milliseconds(1), wait.quiet / 10);
  while (true) {
    std::this_thread::sleep_for(step);
    auto now_seen = platform::file_identity(path);
    if (!now_seen) return std::unexpected(now_seen.error());
    const auto now = std::chrono::steady_clock::now();
    if (*now_seen != *seen) {
      seen = now_seen;
      seen_at = now;
    } else if (now - seen_at >= wait.quiet) {
      return *seen;
    }
    if (now - started >= wait.limit) return std::nullopt;
  }
}

std::expected<Datastore, SyncError> create_staging_datastore(const fs::path& base,
                                                             std::string_view device_id) {
  if (auto safe = check_path_component(device_id, "device id"); !safe) {
    return std::unexpected(safe.error());
  }
  const fs::path folder = base / device_id;
  const fs::path db_path = folder / kStagingFileName;
  const std::string shown = path_text(db_path);
  if (!converts_to_text(db_path.native())) {
    return std::unexpected(fmt::format("Sync database path is not valid UTF-8: {}", shown));
  }
  for (const fs::path& dir : {base, folder}) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(dir, ec)) && dir != base) {
      return std::unexpected(
          fmt::format("Refusing to use {}: it is a symbolic link", path_text(dir)));
    }
    fs::create_directories(dir, ec);
    if (ec) {
      return std::unexpected(
          fmt::format("Unable to create folder {}: {}", path_text(dir), ec.message()));
    }
  }
  // The store writes its journal files beside the file, so the folder must take new files.
  if (auto refused = platform::write_refusal(folder)) {
    return std::unexpected(fmt::format(
        "Cannot write this device's sync file {}: its folder {} does not take writes ({})", shown,
        path_text(folder), refused->message()));
  }
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(db_path, ec);
  if (fs::is_symlink(status)) {
    return std::unexpected(fmt::format("Refusing to use {}: it is a symbolic link", shown));
  }
  // The file and its journal files, when they exist, must be regular files: anyone who can write
  // the sync folder could put a FIFO there.
  for (const fs::path& file :
       {db_path, fs::path(db_path.native() + "-wal"), fs::path(db_path.native() + "-shm")}) {
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(file, missing))) continue;
    if (auto refused = platform::write_refusal(file)) {
      return std::unexpected(fmt::format("Cannot write this device's sync file {}: {}",
                                         path_text(file), refused->message()));
    }
    if (auto regular = platform::check_regular_file(file); !regular) {
      // The refusal of a special file reads "is a FIFO, ..."; any other is the system's error.
      if (regular.error().starts_with("is ")) {
        return std::unexpected(
            fmt::format("Refusing to use {}: it {}", path_text(file), regular.error()));
      }
      return std::unexpected(fmt::format("Cannot read this device's sync file {}: {}",
                                         path_text(file), regular.error()));
    }
  }
  const bool exists = !ec && fs::exists(status);
  if (!exists) {
    platform::logger(kSyncTarget)->info("Creating new database file: {}", shown);
  } else if (auto unusable = check_own_file(db_path)) {
    return std::unexpected(*unusable);
  }
  auto opened = datastore::new_datastore(db_path.native(), /*legacy_import=*/false);
  if (!opened) return std::unexpected(SyncError(opened.error().text()));
  Datastore store = std::move(*opened);
  // The first reply comes once the worker has opened and migrated the file, so whatever runs next
  // (the folder scan) finds it in place.
  if (auto ready = store.force_commit(); !ready) {
    return std::unexpected(
        fmt::format("Cannot open this device's sync file {}: {}", shown, ready.error().text()));
  }
  return store;
}

PeerOpenResult open_peer_datastore(const fs::path& path, const PeerQuiet& wait) {
  const std::string shown = path_text(path);
  if (!converts_to_text(path.native())) {
    return PeerFailed{fmt::format("Sync database path is not valid UTF-8: {}", shown)};
  }
  auto failed = [&](const std::string& cause) {
    return PeerFailed{fmt::format("Failed to open remote db {}: {}", shown, cause)};
  };
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    auto quiet = wait_until_quiet(path, wait);
    if (!quiet) return failed(quiet.error().message());
    if (!*quiet) break;
    const platform::FileIdentity before = **quiet;
    if (auto regular = platform::check_regular_file(path); !regular) return failed(regular.error());
    if (before.size == 0) {
      return PeerNotReady{not_arrived_text(shown)};
    }
    auto probed = probe_peer_file(path.native(), /*read_buckets=*/false);
    std::optional<Datastore> store;
    std::optional<std::string> store_error;
    if (probed) {
      auto started = Datastore::new_with_method(
          datastore::DatastoreMethod::FileReadOnly(path.native()), /*legacy_import=*/false);
      // The first reply comes once the store has opened the file and read its buckets.
      if (started) {
        if (auto up = started->get_buckets(); up) {
          store = std::move(*started);
        } else {
          // The store did not start: why, read once more the way it read.
          auto buckets = probe_peer_file(path.native(), /*read_buckets=*/true);
          store_error = buckets ? up.error().text() : buckets.error().cause;
        }
      } else {
        store_error = started.error().text();
      }
    }
    auto after = platform::file_identity(path);
    if (after && *after == before) {
      if (store) return PeerOpened{std::move(*store), before};
      if (store_error) return failed(*store_error);
      const ProbeFailure& failure = probed.error();
      if (failure.step == ProbeFailure::Step::OtherVersion) {
        platform::logger(kSyncTarget)->warn("Skipping peer db {}: {}", shown, failure.cause);
        return PeerIncompatible{failure.cause};
      }
      return failed(failure.cause);
    }
    // Written while it was opened: whatever the open gave is not trusted.
    if (store) (void)store->close();
  }
  return PeerNotReady{fmt::format(
      "{} kept changing while it was opened (its device or a file-sync tool is writing it): it "
      "is pulled at a later pass",
      shown)};
}

}  // namespace zv::sync
