// The sync folder scan: everything that lies in the sync folder, each entry classified as a peer
// database, the own staging database or something pull does not understand, with the reason pull
// will not import it. The scan lists folders and reads file metadata only: it never opens a
// database and never creates, changes or deletes anything. Symbolic links below the sync folder
// are not followed and special files (FIFOs, sockets, devices) never opened: each is an
// unrecognised entry whose reason says what it is.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "sync/paths.h"
#include "sync/remote_db.h"

namespace zv::sync {

enum class EntryLayout : std::uint8_t { TwoLevel, ThreeLevel };
enum class EntryKind : std::uint8_t { Peer, OwnStaging, Unrecognised };

// "2-level", "3-level"; "peer", "own-staging", "unrecognised".
std::string_view entry_layout_label(EntryLayout layout);
std::string_view entry_kind_label(EntryKind kind);

// One classified entry of the sync folder.
struct FolderEntry {
  std::optional<std::uint64_t> size;  // database files whose metadata could be read
  std::filesystem::path path;
  std::optional<std::filesystem::path> db_path;  // equal to `path` for database entries
  std::optional<std::string> hostname;
  std::optional<std::string> device_id;
  std::optional<std::string> not_pulled;
  std::optional<EntryLayout> layout;
  EntryKind kind = EntryKind::Unrecognised;

  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

inline constexpr const char* kOwnDeviceReason = "own device_id, excluded from pull";

// The entries of the sync folder sorted by path (component-wise, stable). A missing or
// unreachable sync folder gives what discovery gives (nothing); an error listing the folder, a
// folder in it, or a sub-folder of a folder that is not a known host ends the scan.
std::expected<std::vector<FolderEntry>, std::error_code> scan_sync_folder(
    const std::filesystem::path& sync_dir, const std::optional<std::string>& own_device_id);

// The entry of one database the scan found itself. Own when the device id equals the own id, or,
// without a device id, when the own id occurs in the path text.
FolderEntry make_db_entry(std::filesystem::path path, EntryLayout layout,
                          std::optional<std::string> hostname, std::optional<std::string> device_id,
                          const std::optional<std::string>& own_device_id,
                          std::optional<std::string> reason);

// The 3-level entry of a discovered database: own-staging for the own device id, else a peer
// without a reason when its path is in `kept`, else a peer with the duplicate reason.
FolderEntry folder_entry_from_db(RemoteDb db, const std::optional<std::string>& own_device_id,
                                 const PathSet& kept);

// folder_entry_from_db of each database, in input order.
std::vector<FolderEntry> folder_entries_from_dbs(std::vector<RemoteDb> dbs,
                                                 const std::optional<std::string>& own_device_id,
                                                 const PathSet& pulled);

// A device id whose databases the folder holds more than once: each folder that holds one, once,
// with its label (the host folder's name, else the entry's path).
struct RepeatedDeviceId {
  std::string device_id;
  std::vector<std::pair<std::filesystem::path, std::string>> folders;
};
// The repeated device ids among `entries` (each a database; those without a device id do not
// count), by device id.
std::vector<RepeatedDeviceId> repeated_device_ids(const std::vector<const FolderEntry*>& entries);

// The text a person reads for one entry: "  [kind         layout] path  size", and, when pull does
// not import it, a second line "    not pulled: reason". No final line feed.
std::string format_folder_entry(const FolderEntry& entry);

}  // namespace zv::sync
