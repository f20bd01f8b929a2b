// The peers' database files in the sync folder: discovery of both layouts, the de-duplication by
// device id, and the pure list rules over the records found. Discovery only lists folders and
// reads sizes; it never opens a database and never changes the sync folder. Symbolic links below
// the folder it is given are never followed (the folder itself may be one), and only regular files
// are databases: a link, FIFO or other special file where a folder or database is looked for is
// skipped with a warning that names it.
//
// Layouts: `{hostname}/{device_id}/*.db` (3-level, list_remote_dbs) and `{device_id}/*.db`
// (2-level, find_remotes). A database is a name whose extension is exactly "db".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "sync/paths.h"

namespace zv::sync {

// One database file found in the sync folder.
struct RemoteDb {
  std::string hostname;   // the folder above the device folder
  std::string device_id;  // the folder that holds the file
  std::filesystem::path path;
  std::uint64_t size = 0;  // bytes

  friend bool operator==(const RemoteDb&, const RemoteDb&) = default;
};

// A database that de-duplication set aside, and why.
struct SkippedDb {
  RemoteDb remote;
  std::string reason;

  friend bool operator==(const SkippedDb&, const SkippedDb&) = default;
};

struct DedupedDbs {
  std::vector<RemoteDb> kept;
  std::vector<SkippedDb> skipped;
  std::vector<RemoteDb> own;  // discover_peers: the 3-level databases of the own device id
};

// The 3-level databases in listing order. A sync folder whose metadata cannot be read gives an
// empty list; only a listing of it that cannot be opened is an error. Folders below it that cannot
// be read are logged and skipped.
std::expected<std::vector<RemoteDb>, std::error_code> list_remote_dbs(
    const std::filesystem::path& sync_dir);

// The 2-level databases below `folder` whose path text does not contain `exclusion` and, when
// `only` is given, that lie at or below `only`; de-duplicated by device id.
std::expected<DedupedDbs, std::error_code> find_remotes(
    const std::filesystem::path& folder, std::string_view exclusion,
    const std::optional<std::filesystem::path>& only);

// The peers every pull reads: the databases of both layouts below `sync_dir`, the own device's
// never (by device id, and on the 2-level walk by path text as well), narrowed to those at or below
// `only` when it is given, then de-duplicated so that each device id is pulled once. The 3-level
// databases of the own device id are set apart in `own`, in listing order.
std::expected<DedupedDbs, std::error_code> discover_peers(
    const std::filesystem::path& sync_dir, std::string_view own_device_id,
    const std::optional<std::filesystem::path>& only);

// The paths of find_remotes' kept list, in order.
std::expected<std::vector<std::filesystem::path>, std::error_code> find_remote_paths(
    const std::filesystem::path& folder, std::string_view exclusion,
    const std::optional<std::filesystem::path>& only);

// The record of one database file: its parent folder is the device id (nothing when that has no
// name or the name is not text), the folder above it the host name (else empty), the size 0 when
// it cannot be read.
std::optional<RemoteDb> remote_db_from_path(std::filesystem::path path);

// `items` grouped by device id, in device id order, each group in the order given; an item whose
// `device_id_of` is null has none and is left out. Several databases under one device id are
// what de-duplication and status both look for.
template <class Item, class DeviceIdOf>
std::map<std::string, std::vector<Item>> group_by_device_id(std::vector<Item> items,
                                                            DeviceIdOf device_id_of) {
  std::map<std::string, std::vector<Item>> groups;
  for (Item& item : items) {
    if (const std::string* id = device_id_of(item)) groups[*id].push_back(std::move(item));
  }
  return groups;
}

// One database per device id: the one named test.db, else the largest (then the first by path),
// is kept and the others are set aside with "duplicate device_id {}; kept larger {}" (or "kept the
// sync file {}" when the name decided), with one warning per such device id. Kept records sort by
// host name, device id and path; skipped ones by path.
DedupedDbs dedupe_device_ids(std::vector<RemoteDb> dbs);

// --- List rules ---

// The candidates whose path text does not contain `own_device_id` (an empty id is in every text)
// and, when `path_db` is given, that start with it; in input order.
std::vector<std::filesystem::path> filter_candidate_paths(
    std::vector<std::filesystem::path> candidates, std::string_view own_device_id,
    const std::optional<std::filesystem::path>& path_db);

// The databases whose device id differs byte for byte from `own_device_id`, in input order.
std::vector<RemoteDb> exclude_own_device(std::vector<RemoteDb> dbs, std::string_view own_device_id);

// "{path} ({size} bytes)" for each database, in input order.
std::vector<std::string> describe_skipped_dbs(const std::vector<RemoteDb>& dbs);

std::vector<std::filesystem::path> remote_db_paths(std::vector<RemoteDb> dbs);
std::vector<std::filesystem::path> copy_remote_db_paths(const std::vector<RemoteDb>& dbs);
PathSet listed_path_set(const std::vector<RemoteDb>& dbs);
PathSet pulled_path_set(std::vector<RemoteDb> dbs);

}  // namespace zv::sync
