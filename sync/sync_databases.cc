#include "sync/sync_databases.h"

#include <fmt/format.h>

#include <array>
#include <optional>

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
    if (!type) return std::unexpected(type.error().to_string());
    if (auto bound = type->bind(1, std::string_view(table.name)); !bound)
      return std::unexpected(bound.error().to_string());
    auto row = type->step();
    if (!row) return std::unexpected(row.error().to_string());
    if (!*row) return std::unexpected(fmt::format("no table '{}'", table.name));
    auto kind = type->get_text(0);
    if (!kind) return std::unexpected(kind.error().to_string());
    if (*kind != "table") {
      return std::unexpected(fmt::format("'{}' is not a table but of type {}", table.name, *kind));
    }
    for (const char* column : table.columns) {
      if (column == nullptr) break;
      auto found = conn.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
      if (!found) return std::unexpected(found.error().to_string());
      (void)found->bind(1, std::string_view(table.name));
      (void)found->bind(2, std::string_view(column));
      auto has = found->step();
      if (!has) return std::unexpected(has.error().to_string());
      if (!*has) {
        return std::unexpected(fmt::format("table '{}' has no column '{}'", table.name, column));
      }
    }
  }
  return {};
}

}  // namespace

std::expected<Datastore, DatastoreError> new_read_only(std::string path) {
  // Only a regular file is opened: a FIFO or a link put in the sync folder must not hold or
  // redirect the caller.
  if (auto regular = platform::check_regular_file(path); !regular) {
    return std::unexpected(DatastoreError::internal_error(
        fmt::format("read-only open failed for {}: {}", path, regular.error())));
  }
  {
    auto probe = datastore::open_read_only_connection(path);
    if (!probe) {
      return std::unexpected(DatastoreError::internal_error(
          fmt::format("read-only open failed for {}: {}", path, probe.error().to_string())));
    }
    auto version = probe->pragma_int("user_version");
    if (!version) {
      return std::unexpected(DatastoreError::internal_error(
          fmt::format("user_version read failed for {}: {}", path, version.error().to_string())));
    }
    if (*version != kSupportedDbVersion) {
      return std::unexpected(DatastoreError::old_db_version(fmt::format(
          "Tried to open a database with an incompatible database version! Database has version "
          "{} while the supported version is {}",
          *version, kSupportedDbVersion)));
    }
    if (auto schema = check_schema(*probe); !schema) {
      return std::unexpected(DatastoreError::internal_error(
          fmt::format("schema check failed for {}: {}", path, schema.error().message)));
    }
  }  // the probe is closed before the store's worker opens the file
  return Datastore::new_with_method(datastore::DatastoreMethod::FileReadOnly(std::move(path)),
                                    /*legacy_import=*/false);
}

std::expected<Datastore, SyncError> create_staging_datastore(const fs::path& base,
                                                             std::string_view device_id) {
  if (auto safe = check_path_component(device_id, "device id"); !safe) {
    return std::unexpected(safe.error());
  }
  const fs::path folder = base / device_id;
  const fs::path db_path = folder / "test.db";
  if (!converts_to_text(db_path.native())) {
    return std::unexpected(
        fmt::format("Sync database path is not valid UTF-8: {}", path_text(db_path)));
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
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(db_path, ec);
  if (fs::is_symlink(status)) {
    return std::unexpected(
        fmt::format("Refusing to use {}: it is a symbolic link", path_text(db_path)));
  }
  // The file and its journal files, when they exist, must be regular files: anyone who can write
  // the sync folder could put a FIFO there.
  for (const fs::path& file :
       {db_path, fs::path(db_path.native() + "-wal"), fs::path(db_path.native() + "-shm")}) {
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(file, missing))) continue;
    if (auto regular = platform::check_regular_file(file); !regular) {
      return std::unexpected(
          fmt::format("Refusing to use {}: it {}", path_text(file), regular.error()));
    }
  }
  if (ec || !fs::exists(status)) {
    platform::logger(kSyncTarget)->info("Creating new database file: {}", path_text(db_path));
  }
  auto opened = datastore::new_datastore(db_path.native(), /*legacy_import=*/false);
  if (!opened) return std::unexpected(SyncError(opened.error().payload));
  Datastore store = std::move(*opened);
  // The first reply comes once the worker has opened and migrated the file, so whatever runs next
  // (the folder scan) finds it in place. A store that failed to open shows up in later requests.
  (void)store.force_commit();
  return store;
}

PeerOpenResult open_peer_datastore(const fs::path& path) {
  if (!converts_to_text(path.native())) {
    return PeerFailed{fmt::format("Sync database path is not valid UTF-8: {}", path_text(path))};
  }
  auto opened = new_read_only(path.native());
  if (opened) return PeerOpened{std::move(*opened)};
  const DatastoreError& error = opened.error();
  if (error.kind == DatastoreErrorKind::OldDbVersion) {
    platform::logger(kSyncTarget)->warn("Skipping peer db {}: {}", path_text(path), error.payload);
    return PeerIncompatible{error.payload};
  }
  return PeerFailed{
      fmt::format("Failed to open remote db {}: {}", path_text(path), datastore::to_string(error))};
}

}  // namespace zv::sync
