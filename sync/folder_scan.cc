/*
 * Builds the sorted entry list in two passes: the databases that list_remote_dbs discovers become
 * entries first, then a walk over the sync folder adds what discovery left out. The hostnames of
 * the discovered databases link the passes. A folder with such a name gets only its leftovers
 * added, so its databases are not listed twice, while another folder goes through
 * scan_other_folder. The helpers append to one shared vector, which is sorted at the end.
 * repeated_device_ids works apart from the scan, on entries its caller picks.
 */
#include "sync/folder_scan.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "sync/dir_listing.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootDbReason =
    "database at sync root; expected {device_id}/*.db or {hostname}/{device_id}/*.db";

// Metadata that cannot be read gives no size rather than an error, so the entry still appears,
// with "-" as its size.
std::optional<std::uint64_t> size_of(const fs::path& path) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

std::string name_of(const fs::directory_entry& entry) { return entry.path().filename().native(); }

// For a name that does not convert, the entry keeps its path but gets no hostname or device id
// from it; make_db_entry then falls back to searching the path text for the own id.
std::optional<std::string> text_name(const fs::directory_entry& entry) {
  std::string name = name_of(entry);
  if (!converts_to_text(name)) return std::nullopt;
  return name;
}

bool is_database_entry(const fs::directory_entry& entry) {
  return is_database_name(name_of(entry));
}

// A file named as a database that a file-sync tool is fetching or keeps aside: never pulled.
std::optional<std::string> copy_reason(const fs::directory_entry& entry) {
  if (!is_database_entry(entry) || !is_plain_file(entry)) return std::nullopt;
  return transfer_copy_reason(name_of(entry));
}

// Leaves size and db_path unset, so a caller that has a real database file in hand must fill them
// in itself, as scan_sync_folder does for a database at the root.
FolderEntry unrecognised(fs::path path, std::optional<std::string> hostname,
                         std::optional<std::string> device_id, std::optional<EntryLayout> layout,
                         std::string reason) {
  FolderEntry entry;
  entry.path = std::move(path);
  entry.hostname = std::move(hostname);
  entry.device_id = std::move(device_id);
  entry.layout = layout;
  entry.kind = EntryKind::Unrecognised;
  entry.not_pulled = std::move(reason);
  return entry;
}

// The entries of one folder that is not a known host: its databases (2-level), the databases of
// its sub-folders (3-level) or the sub-folders without one, or the folder itself when it holds
// neither.
std::expected<void, std::error_code> scan_other_folder(
    const fs::directory_entry& folder, const std::optional<std::string>& own_device_id,
    std::vector<FolderEntry>& entries) {
  auto listing = read_dir(folder.path());
  if (!listing) return std::unexpected(listing.error());
  // A listing can succeed and still carry an error for one of its entries. Both cases end the
  // scan, so a partial folder is never presented as the whole of it.
  if (listing->entry_error) return std::unexpected(*listing->entry_error);
  // Plays two roles: the device id for databases directly in this folder, the hostname for those
  // in its sub-folders.
  const std::optional<std::string> folder_name = text_name(folder);
  // Both vectors point into listing->entries, so the listing must stay alive and unchanged until
  // the loops below are done.
  std::vector<const fs::directory_entry*> sub_folders;
  std::vector<const fs::directory_entry*> candidates;
  // Set once a child has been reported with a reason, so that the folder is not reported as well
  // as a "directory with no database".
  bool any_not_taken = false;
  for (const auto& child : listing->entries) {
    if (is_plain_dir(child)) {
      sub_folders.push_back(&child);
    } else if (auto copy = copy_reason(child)) {
      // Handled before the plain-file branch: a copy is also a plain file named as a database and
      // would otherwise be listed as a peer.
      entries.push_back(
          unrecognised(child.path(), std::nullopt, folder_name, std::nullopt, std::move(*copy)));
      any_not_taken = true;
    } else if (is_plain_file(child)) {
      // Other plain files add nothing, so a folder holding only notes.txt still ends up as
      // "directory with no database".
      if (is_database_entry(child)) candidates.push_back(&child);
    } else if (is_link(child) || is_database_entry(child)) {
      if (auto reason = not_taken_reason(child)) {
        entries.push_back(unrecognised(child.path(), std::nullopt, folder_name, std::nullopt,
                                       std::move(*reason)));
        any_not_taken = true;
      }
    }
  }
  for (const auto* candidate : candidates) {
    entries.push_back(make_db_entry(candidate->path(), EntryLayout::TwoLevel, std::nullopt,
                                    folder_name, own_device_id, std::nullopt));
  }
  for (const auto* sub : sub_folders) {
    auto sub_listing = read_dir(sub->path());
    if (!sub_listing) return std::unexpected(sub_listing.error());
    if (sub_listing->entry_error) return std::unexpected(*sub_listing->entry_error);
    bool any_database = false;
    for (const auto& child : sub_listing->entries) {
      if (!is_database_entry(child)) continue;
      if (auto copy = copy_reason(child)) {
        entries.push_back(unrecognised(child.path(), folder_name, text_name(*sub),
                                       EntryLayout::ThreeLevel, std::move(*copy)));
        // A copy counts as a database here, which keeps its sub-folder from also being reported as
        // having none.
        any_database = true;
        continue;
      }
      if (!is_plain_file(child)) {
        if (auto reason = not_taken_reason(child)) {
          entries.push_back(unrecognised(child.path(), folder_name, text_name(*sub),
                                         EntryLayout::ThreeLevel, std::move(*reason)));
        }
        continue;
      }
      any_database = true;
      entries.push_back(make_db_entry(child.path(), EntryLayout::ThreeLevel, folder_name,
                                      text_name(*sub), own_device_id, std::nullopt));
    }
    if (!any_database) {
      entries.push_back(unrecognised(sub->path(), folder_name, text_name(*sub),
                                     EntryLayout::ThreeLevel,
                                     "hostname/device_id folder with no .db"));
    }
  }
  // Sub-folders alone are enough to leave the folder out, since each one has already added an
  // entry: h1 with an empty d1 gives a single entry, for h1/d1.
  if (candidates.empty() && sub_folders.empty() && !any_not_taken) {
    entries.push_back(unrecognised(folder.path(), std::nullopt, folder_name, std::nullopt,
                                   "directory with no database"));
  }
  return {};
}

// The entries of a device folder of a known host that discovery leaves out although they are
// named as databases (links, FIFOs, a file-sync tool's copies). Its databases come from discovery;
// a listing error was logged there.
void add_not_taken_in_device_folder(const fs::directory_entry& device, const std::string& host,
                                    std::vector<FolderEntry>& entries) {
  auto listing = read_dir(device.path());
  if (!listing) return;
  for (const auto& child : listing->entries) {
    if (!is_database_entry(child)) continue;
    // copy_reason is asked only when not_taken_reason gives nothing, and reason then holds its
    // answer. An ordinary database gets neither and is passed over, as discovery has already
    // supplied its entry.
    if (auto reason = not_taken_reason(child); reason || (reason = copy_reason(child))) {
      entries.push_back(unrecognised(child.path(), host, text_name(device), EntryLayout::ThreeLevel,
                                     std::move(*reason)));
    }
  }
}

}  // namespace

std::string_view entry_layout_label(EntryLayout layout) {
  return layout == EntryLayout::TwoLevel ? "2-level" : "3-level";
}

std::string_view entry_kind_label(EntryKind kind) {
  // Without a default label, compilers that check enum switches can warn when a new kind is added.
  // The return below the switch serves Unrecognised.
  switch (kind) {
    case EntryKind::Peer:
      return "peer";
    case EntryKind::OwnStaging:
      return "own-staging";
    case EntryKind::Unrecognised:
      break;
  }
  return "unrecognised";
}

FolderEntry make_db_entry(fs::path path, EntryLayout layout, std::optional<std::string> hostname,
                          std::optional<std::string> device_id,
                          const std::optional<std::string>& own_device_id,
                          std::optional<std::string> reason) {
  bool own = false;
  if (own_device_id) {
    // With a device id the whole string must match: own id "a1" does not claim device id "a12".
    // The path search is only for entries whose device id is absent.
    own = device_id ? *device_id == *own_device_id
                    : path_text(path).find(*own_device_id) != std::string::npos;
  }
  FolderEntry entry;
  // The size is read and db_path copied while path is still intact; the move into entry.path has
  // to come after both.
  entry.size = size_of(path);
  entry.not_pulled = std::move(reason);
  // A reason given by the caller wins over the own-device one, but the kind still becomes
  // OwnStaging.
  if (own && !entry.not_pulled) entry.not_pulled = kOwnDeviceReason;
  entry.db_path = path;
  entry.path = std::move(path);
  entry.hostname = std::move(hostname);
  entry.device_id = std::move(device_id);
  entry.layout = layout;
  entry.kind = own ? EntryKind::OwnStaging : EntryKind::Peer;
  return entry;
}

FolderEntry folder_entry_from_db(RemoteDb db, const std::optional<std::string>& own_device_id,
                                 const PathSet& kept) {
  FolderEntry entry;
  // Tested before `kept`, so an own database is never labelled a duplicate, whether or not its
  // path was kept.
  if (own_device_id && *own_device_id == db.device_id) {
    entry.kind = EntryKind::OwnStaging;
    entry.not_pulled = kOwnDeviceReason;
  } else {
    entry.kind = EntryKind::Peer;
    // This lookup and the message below read db.path and db.device_id, so they must come before
    // the moves further down.
    if (!kept.contains(db.path)) {
      entry.not_pulled = "duplicate device_id " + db.device_id +
                         "; pull keeps one db per device id: test.db, else the largest (#683)";
    }
  }
  entry.size = db.size;
  entry.db_path = db.path;
  entry.path = std::move(db.path);
  entry.hostname = std::move(db.hostname);
  entry.device_id = std::move(db.device_id);
  entry.layout = EntryLayout::ThreeLevel;
  return entry;
}

std::vector<RepeatedDeviceId> repeated_device_ids(const std::vector<const FolderEntry*>& entries) {
  // Returns a pointer into the entry, or null when it has no device id, so no id string is copied
  // for the lookup.
  auto device_id_of = [](const FolderEntry* entry) {
    return entry->device_id ? &*entry->device_id : nullptr;
  };
  std::vector<RepeatedDeviceId> repeated;
  for (auto& [device_id, group] : group_by_device_id(entries, device_id_of)) {
    // The count is of databases, not folders: two databases in the same h1/d1 are already a
    // repeat, reported with one folder.
    if (group.size() < 2) continue;
    RepeatedDeviceId id{device_id, {}};
    for (const FolderEntry* entry : group) {
      const fs::path folder = entry->path.parent_path();
      // Adds a folder only the first time it is met. Two databases in h1/d1 and one in h2/d1 give
      // two folders, labelled "h1" and "h2".
      if (std::none_of(id.folders.begin(), id.folders.end(),
                       [&](const auto& known) { return path_equal(known.first, folder); })) {
        id.folders.emplace_back(folder,
                                entry->hostname ? *entry->hostname : path_text(entry->path));
      }
    }
    repeated.push_back(std::move(id));
  }
  return repeated;
}

std::vector<FolderEntry> folder_entries_from_dbs(std::vector<RemoteDb> dbs,
                                                 const std::optional<std::string>& own_device_id,
                                                 const PathSet& pulled) {
  std::vector<FolderEntry> entries;
  entries.reserve(dbs.size());
  for (RemoteDb& db : dbs) {
    entries.push_back(folder_entry_from_db(std::move(db), own_device_id, pulled));
  }
  return entries;
}

std::expected<std::vector<FolderEntry>, std::error_code> scan_sync_folder(
    const fs::path& sync_dir, const std::optional<std::string>& own_device_id) {
  auto discovered = list_remote_dbs(sync_dir);
  if (!discovered) return std::unexpected(discovered.error());
  // kept and known_hosts must both be built before the databases are moved into entries, because
  // the move takes their paths and hostnames away.
  const PathSet kept = pulled_path_set(dedupe_device_ids(*discovered).kept);
  std::unordered_set<std::string> known_hosts;
  // Filled from all discovered databases, not just the kept ones, so a host with nothing but
  // duplicates still counts as known.
  for (const RemoteDb& db : *discovered) known_hosts.insert(db.hostname);
  std::vector<FolderEntry> entries =
      folder_entries_from_dbs(std::move(*discovered), own_device_id, kept);

  std::error_code ec;
  (void)fs::status(sync_dir, ec);
  // Only the error of the status call matters. A sync folder that cannot be reached skips the walk
  // and keeps the discovered entries, where read_dir would have turned it into a failure.
  if (!ec) {
    auto listing = read_dir(sync_dir);
    if (!listing) return std::unexpected(listing.error());
    if (listing->entry_error) return std::unexpected(*listing->entry_error);
    for (const auto& item : listing->entries) {
      const std::string name = name_of(item);
      if (is_plain_file(item)) {
        if (is_database_name(name)) {
          FolderEntry entry =
              unrecognised(item.path(), std::nullopt, std::nullopt, std::nullopt, kRootDbReason);
          // Although unrecognised, this is a real database file, so it also gets the size and
          // db_path that unrecognised() leaves unset.
          entry.size = size_of(item.path());
          entry.db_path = item.path();
          entries.push_back(std::move(entry));
        } else {
          entries.push_back(unrecognised(item.path(), std::nullopt, std::nullopt, std::nullopt,
                                         "not a database"));
        }
      } else if (is_plain_dir(item)) {
        // Hidden folders are skipped without an entry, and with them everything inside. Hidden
        // plain files do not reach this test and are listed by the branch above.
        if (platform::lossy_utf8(name).starts_with('.')) continue;
        // With h1/d1/test.db discovered, h1 is known: its device folders are searched only for
        // left-out entries, and what lies directly in h1 is classified here.
        if (converts_to_text(name) && known_hosts.contains(name)) {
          auto host_listing = read_dir(item.path());
          if (!host_listing) return std::unexpected(host_listing.error());
          if (host_listing->entry_error) return std::unexpected(*host_listing->entry_error);
          for (const auto& child : host_listing->entries) {
            if (is_plain_dir(child)) {
              add_not_taken_in_device_folder(child, name, entries);
            } else if (auto copy = copy_reason(child)) {
              entries.push_back(
                  unrecognised(child.path(), std::nullopt, name, std::nullopt, std::move(*copy)));
            } else if (is_plain_file(child)) {
              if (!is_database_name(name_of(child))) continue;
              // A database lying directly in a known host folder takes the 2-level form: h1/x.db
              // gets device id "h1" and no hostname, even though h1 is a hostname for
              // h1/d1/test.db.
              entries.push_back(make_db_entry(child.path(), EntryLayout::TwoLevel, std::nullopt,
                                              name, own_device_id, std::nullopt));
            } else if (is_link(child) || is_database_name(name_of(child))) {
              if (auto reason = not_taken_reason(child)) {
                // The child sits at the level of the device folders, so its own name fills the
                // device id.
                entries.push_back(unrecognised(child.path(), name, text_name(child), std::nullopt,
                                               std::move(*reason)));
              }
            }
          }
        } else if (auto scanned = scan_other_folder(item, own_device_id, entries); !scanned) {
          // Entries gathered so far are dropped with the vector; the caller gets either the full
          // list or the error.
          return std::unexpected(scanned.error());
        }
      } else if (auto reason = not_taken_reason(item)) {
        // A link (to a host folder or a database) or a special file: shown, never followed.
        entries.push_back(unrecognised(item.path(), std::nullopt, std::nullopt, std::nullopt,
                                       std::move(*reason)));
      }
      // An entry whose type cannot be read is skipped.
    }
  }
  // Comparing by component puts a/x before a-b/x, though plain text order would reverse them.
  // Entries with equal paths stay in the order they were added, discovered ones first.
  std::stable_sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    return path_less(a.path, b.path);
  });
  return entries;
}

}  // namespace zv::sync
