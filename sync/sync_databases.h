// The database files a device syncs through: its own staging database "test.db" in a folder named
// after its device id, written only by its push, and the peers' files, opened read-only and never
// changed. A peer's file is hostile input: it is probed on an untrusted read-only connection
// (defensive mode, no schema functions, no extensions, links refused), its schema version and
// tables are checked, and only then does a read-only store start on it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "datastore/datastore.h"
#include "datastore/datastore_error.h"
#include "sync/sync_error.h"

namespace zv::sync {

// The schema version the event store writes; a peer of another version is never opened.
inline constexpr int kSupportedDbVersion = 6;

// The probe and the read-only store of one peer file: InternalError "read-only open failed for
// {}: {}" or "user_version read failed for {}: {}", OldDbVersion for another version, and
// InternalError "schema check failed for {}: {}" when the expected tables are not there as tables.
// The file is never written.
std::expected<datastore::Datastore, datastore::DatastoreError> new_read_only(std::string path);

// Opens, creating when missing, `base`/`device_id`/"test.db", and returns once the store is open
// and its schema migrated. The device id must be one safe folder name; otherwise nothing is
// touched. Fails with the message of a folder that cannot be created.
std::expected<datastore::Datastore, SyncError> create_staging_datastore(
    const std::filesystem::path& base, std::string_view device_id);

// What opening a peer's file gave.
struct PeerOpened {
  datastore::Datastore store;
};
struct PeerIncompatible {
  std::string message;  // the store's OldDbVersion text
};
struct PeerFailed {
  std::string message;
};
using PeerOpenResult = std::variant<PeerOpened, PeerIncompatible, PeerFailed>;

// Opens a peer's database read-only: another schema version is incompatible (with a warning), any
// other failure is "Failed to open remote db {}: {}" with the store error's debug form.
PeerOpenResult open_peer_datastore(const std::filesystem::path& path);

}  // namespace zv::sync
