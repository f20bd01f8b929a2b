// The database files a device syncs through: its own staging database "test.db" in a folder named
// after its device id, written only by its push, and the peers' files, opened read-only and never
// changed. A peer's file is hostile input: it is probed on an untrusted read-only connection
// (defensive mode, no schema functions, no extensions, links refused), its schema version, tables
// and buckets are checked, and only then does a read-only store start on it. It may also be
// written while it is opened, by its device or by a file-sync tool: it is opened only once it has
// been left alone for a second, and an open during which it changed is not trusted.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "datastore/datastore.h"
#include "datastore/datastore_error.h"
#include "platform/files.h"
#include "sync/sync_error.h"

namespace zv::sync {

// The schema version the event store writes; a peer of another version is never opened.
inline constexpr int kSupportedDbVersion = 6;

// A file of another schema version, for a person: "made by a newer zv-sync (version 7; this one
// reads 6): update this device", "made by an older zv-sync (version 5; this one reads 6): update
// zv-sync on the device that wrote it", or, for version 0, "not a zv-sync database (it has no
// schema version)".
std::string version_mismatch_text(std::int64_t version);

// A peer file of 0 bytes, `shown` as its path: "{shown} is empty (0 bytes): it is pulled once a
// whole copy of it has arrived".
std::string not_arrived_text(std::string_view shown);

// The probe and the read-only store of one peer file: InternalError "read-only open failed for
// {}: {}", "user_version read failed for {}: {}", "schema check failed for {}: {}" when the
// expected tables are not there as tables, or "bucket read failed for {}: {}" when its buckets
// cannot be read; OldDbVersion (version_mismatch_text) for another version. The file is never
// written.
std::expected<datastore::Datastore, datastore::DatastoreError> new_read_only(std::string path);

// Opens, creating when missing, `base`/`device_id`/"test.db", and returns once the store is open
// and its schema migrated. The device id must be one safe folder name; otherwise nothing is
// touched. Fails with a sentence that names the file or folder and the cause: a folder that
// cannot be created or written, a file that is no database or of a newer version.
std::expected<datastore::Datastore, SyncError> create_staging_datastore(
    const std::filesystem::path& base, std::string_view device_id);

// How long a peer's file must have been left alone before it is read, and how long opening waits
// for that at most.
struct PeerQuiet {
  std::chrono::milliseconds quiet{1000};
  std::chrono::milliseconds limit{10'000};
};

// Waits until `path` has not been written for `wait.quiet` (at once when its last change is
// older than that); its identity then. Nothing when it was still being written after
// `wait.limit`; the system's error when it cannot be looked at.
std::expected<std::optional<platform::FileIdentity>, std::error_code> wait_until_quiet(
    const std::filesystem::path& path, const PeerQuiet& wait);

// What opening a peer's file gave.
struct PeerOpened {
  datastore::Datastore store;
  platform::FileIdentity identity;  // the file as it was opened
};
struct PeerIncompatible {
  std::string message;  // version_mismatch_text
  const std::string& text() const { return message; }
};
// Not whole yet: an empty file, or one that kept changing while it was opened. Pulled at a later
// pass, without a failure.
struct PeerNotReady {
  std::string message;
  const std::string& text() const { return message; }
};
struct PeerFailed {
  std::string message;
  const std::string& text() const { return message; }
};
using PeerOpenResult = std::variant<PeerOpened, PeerIncompatible, PeerNotReady, PeerFailed>;

// Opens a peer's database read-only, once it is quiet, and keeps it only when it did not change
// while it was opened (else it is opened again, three times at most). Another schema version is
// incompatible (with a warning); any other failure is "Failed to open remote db {}: {}" with the
// cause.
PeerOpenResult open_peer_datastore(const std::filesystem::path& path, const PeerQuiet& wait = {});

}  // namespace zv::sync
