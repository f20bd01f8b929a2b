/*
 * Finds peer databases by listing folders in two walks, one for each layout, and reduces them to
 * one record per device id. discover_peers joins the parts: it runs both walks, removes the own
 * device, narrows the result to the wanted path and de-duplicates what is left. A top folder that
 * cannot be listed is returned as an error, while trouble further down is logged and costs only
 * the entry or folder concerned. Lists are mostly passed by value and moved from step to step, so
 * a caller must copy what it still needs before handing a list on.
 */
#include "sync/remote_db.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "platform/log.h"
#include "sync/dir_listing.h"
#include "sync/list_conversions.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUtilTarget = "zv_sync::util";

std::string name_of(const fs::directory_entry& entry) { return entry.path().filename().native(); }

// Converted to text first, so that a name that is not valid UTF-8 can be tested as well.
bool is_hidden(const std::string& name) { return platform::lossy_utf8(name).starts_with('.'); }

// A folder of the 3-level walk: a folder itself (not a link), not hidden, named in text.
bool is_walked_folder(const fs::directory_entry& entry) {
  const std::string name = name_of(entry);
  return is_plain_dir(entry) && !is_hidden(name) && converts_to_text(name);
}

// Called after the loop over a folder's entries: those read before the error have been used by
// then, and only the rest of that folder is lost.
void warn_unreadable(const char* walk, const fs::path& dir, std::error_code ec) {
  platform::logger(kUtilTarget)
      ->warn("{}: skipping unreadable entry in {}: {}", walk, path_text(dir), ec.message());
}

// Logs an entry that the walk leaves out although its place asks for it (a link, a FIFO, ...),
// so that nothing is skipped silently. True when it was one.
bool warn_not_taken(const char* walk, const fs::directory_entry& entry) {
  std::optional<std::string> reason = not_taken_reason(entry);
  if (!reason) return false;
  platform::logger(kUtilTarget)
      ->warn("{}: skipping {}: {}", walk, path_text(entry.path()), *reason);
  return true;
}

// The folders that hold the files of one group, each once.
std::vector<fs::path> group_folders(const std::vector<RemoteDb>& group) {
  std::vector<fs::path> folders;
  for (const RemoteDb& db : group) {
    fs::path folder = db.path.parent_path();
    if (std::none_of(folders.begin(), folders.end(),
                     [&](const fs::path& f) { return path_equal(f, folder); })) {
      folders.push_back(std::move(folder));
    }
  }
  return folders;
}

// Where the files of one device id lie, for a warning: "appears under 2 folders", or "has several
// database files in /s/host/dev" when they share one folder.
std::string where_text(const std::vector<std::filesystem::path>& folders) {
  if (folders.size() == 1) return "has several database files in " + path_text(folders.front());
  return "appears under " + std::to_string(folders.size()) + " folders";
}

}  // namespace

std::expected<std::vector<RemoteDb>, std::error_code> list_remote_dbs(const fs::path& sync_dir) {
  std::error_code ec;
  (void)fs::status(sync_dir, ec);
  // A failing status, as for a folder that does not exist, means no databases rather than an
  // error. find_remotes makes no such check; there the result of read_dir decides.
  if (ec) return std::vector<RemoteDb>{};
  auto top = read_dir(sync_dir);
  if (!top) return std::unexpected(top.error());
  auto log = platform::logger(kUtilTarget);
  std::vector<RemoteDb> found;
  for (const auto& host : top->entries) {
    // Only links are reported at the two folder levels. An ordinary file lying where a host or
    // device folder belongs is passed over without a warning.
    if (is_link(host) && !is_hidden(name_of(host))) warn_not_taken("list_remote_dbs", host);
    if (!is_walked_folder(host)) continue;
    auto devices = read_dir(host.path());
    if (!devices) {
      log->warn("list_remote_dbs: cannot read host dir {}: {}", path_text(host.path()),
                devices.error().message());
      continue;
    }
    for (const auto& device : devices->entries) {
      if (is_link(device) && !is_hidden(name_of(device))) warn_not_taken("list_remote_dbs", device);
      if (!is_walked_folder(device)) continue;
      auto files = read_dir(device.path());
      if (!files) {
        log->warn("list_remote_dbs: cannot read device dir {}: {}", path_text(device.path()),
                  files.error().message());
        continue;
      }
      for (const auto& file : files->entries) {
        // The name is tested before the file type, so that the warning below concerns only names
        // that pull would have read.
        if (!is_pulled_database_name(name_of(file))) continue;
        if (!is_plain_file(file)) {
          warn_not_taken("list_remote_dbs", file);
          continue;
        }
        // The error_code form does not throw when the file vanishes after the listing. The record
        // stays with size 0, which ranks it behind larger copies of its device unless its name
        // puts it first.
        std::error_code size_error;
        std::uintmax_t size = file.file_size(size_error);
        found.push_back(RemoteDb{name_of(host), name_of(device), file.path(),
                                 size_error ? 0 : static_cast<std::uint64_t>(size)});
      }
      if (files->entry_error)
        warn_unreadable("list_remote_dbs", device.path(), *files->entry_error);
    }
    if (devices->entry_error)
      warn_unreadable("list_remote_dbs", host.path(), *devices->entry_error);
  }
  if (top->entry_error) warn_unreadable("list_remote_dbs", sync_dir, *top->entry_error);
  return found;
}

// Gathers paths first, then filters them, and builds records only from those left, so file sizes
// are read for no excluded path. Each visible subfolder is taken as a device folder, the host
// folders of the 3-level layout included: /s/laptop/x.db gives the device id laptop and the host
// name s.
std::expected<DedupedDbs, std::error_code> find_remotes(const fs::path& folder,
                                                        std::string_view exclusion,
                                                        const std::optional<fs::path>& only) {
  auto top = read_dir(folder);
  if (!top) return std::unexpected(top.error());
  std::vector<fs::path> candidates;
  for (const auto& sub : top->entries) {
    if (is_hidden(name_of(sub))) continue;
    if (is_link(sub)) warn_not_taken("find_remotes", sub);
    if (!is_plain_dir(sub)) continue;
    auto children = read_dir(sub.path());
    if (!children) {
      platform::logger(kUtilTarget)
          ->warn("find_remotes: skipping unreadable host dir {}: {}", path_text(sub.path()),
                 children.error().message());
      continue;
    }
    for (const auto& child : children->entries) {
      // Only a regular file is a database: a link is never followed, and a FIFO or a folder
      // would hold or fail the pass that opens it.
      if (!is_pulled_database_name(name_of(child))) continue;
      // Links and the like get their specific reason here and leave the loop; whatever else is not
      // a regular file falls to the general warning below. Either way a skipped entry is logged
      // once.
      if (warn_not_taken("find_remotes", child)) continue;
      if (!is_plain_file(child)) {
        platform::logger(kUtilTarget)
            ->warn("find_remotes: skipping {}: not a regular file", path_text(child.path()));
        continue;
      }
      candidates.push_back(child.path());
    }
    if (children->entry_error) warn_unreadable("find_remotes", sub.path(), *children->entry_error);
  }
  if (top->entry_error) warn_unreadable("find_remotes", folder, *top->entry_error);
  std::vector<RemoteDb> dbs;
  for (fs::path& path : filter_candidate_paths(std::move(candidates), exclusion, only)) {
    // A path that yields no usable device id is dropped here without a warning.
    if (auto db = remote_db_from_path(std::move(path))) dbs.push_back(std::move(*db));
  }
  return dedupe_device_ids(std::move(dbs));
}

std::expected<DedupedDbs, std::error_code> discover_peers(const fs::path& sync_dir,
                                                          std::string_view own_device_id,
                                                          const std::optional<fs::path>& only) {
  auto listed = list_remote_dbs(sync_dir);
  if (!listed) return std::unexpected(listed.error());
  // Copied out before the next step, which moves the list away and removes exactly these records.
  std::vector<RemoteDb> own;
  std::copy_if(listed->begin(), listed->end(), std::back_inserter(own),
               [&](const RemoteDb& db) { return db.device_id == own_device_id; });
  std::vector<RemoteDb> all = exclude_own_device(std::move(*listed), own_device_id);
  // Called without the narrowing path, because the narrowing is done once below for both layouts
  // together.
  auto two_level = find_remotes(sync_dir, own_device_id, std::nullopt);
  if (!two_level) return std::unexpected(two_level.error());
  for (RemoteDb& kept : two_level->kept) all.push_back(std::move(kept));
  // The walk has already de-duplicated its own finds, but that choice knew nothing of the 3-level
  // files or of `only`. The records it set aside therefore go back in and compete again.
  append_set_aside_dbs(all, std::move(two_level->skipped));
  // The 2-level records were filtered by path text; this applies the comparison of device ids to
  // the joined list, so that one rule holds for both layouts.
  all = exclude_own_device(std::move(all), own_device_id);
  // Narrowed before de-duplication, so that a database named on purpose is pulled even when a
  // larger copy of the same device lies elsewhere.
  if (only) {
    std::erase_if(all, [&](const RemoteDb& db) { return !path_starts_with(db.path, *only); });
  }
  DedupedDbs found = dedupe_device_ids(std::move(all));
  // Set last because de-duplication returns a fresh result with `own` empty. These records are not
  // de-duplicated, so one device id may occur here several times.
  found.own = std::move(own);
  return found;
}

// The set-aside records and their reasons are dropped here; a caller who needs them uses
// find_remotes.
std::expected<std::vector<fs::path>, std::error_code> find_remote_paths(
    const fs::path& folder, std::string_view exclusion, const std::optional<fs::path>& only) {
  auto found = find_remotes(folder, exclusion, only);
  if (!found) return std::unexpected(found.error());
  return remote_db_paths(std::move(found->kept));
}

// The path is taken apart as text: /s/host/d1/a.db gives device id d1 and host name host, while
// d1/a.db gives d1 with an empty host name. A bare a.db has no parent folder and gives nothing.
std::optional<RemoteDb> remote_db_from_path(fs::path path) {
  if (!path.has_parent_path()) return std::nullopt;
  const fs::path parent = path.parent_path();
  const std::string device_id = parent.filename().native();
  // The root folder has an empty name, and a dot name says where a folder lies, not which device
  // it is: /a.db and ./a.db both give nothing.
  if (device_id.empty() || device_id == "." || device_id == ".." || !converts_to_text(device_id))
    return std::nullopt;
  std::string hostname;
  if (parent.has_parent_path()) {
    std::string above = parent.parent_path().filename().native();
    // A host name that is not text is left empty instead of rejecting the record, since only the
    // device id is required.
    if (converts_to_text(above)) hostname = std::move(above);
  }
  std::error_code ec;
  // Read before the path is moved into the record below.
  std::uintmax_t size = fs::file_size(path, ec);
  return RemoteDb{std::move(hostname), device_id, std::move(path),
                  ec ? 0 : static_cast<std::uint64_t>(size)};
}

DedupedDbs dedupe_device_ids(std::vector<RemoteDb> dbs) {
  // Groups in device id order, so that the warnings come in a stable order.
  DedupedDbs result;
  auto is_staging = [](const RemoteDb& db) { return db.path.filename() == kStagingFileName; };
  for (auto& [device_id, group] :
       group_by_device_id(std::move(dbs), [](const RemoteDb& db) { return &db.device_id; })) {
    // The device's own sync file first: another name of the same device is a copy that a
    // file-sync tool made (a conflict copy), however large. Then the largest.
    std::stable_sort(group.begin(), group.end(), [&](const RemoteDb& a, const RemoteDb& b) {
      if (is_staging(a) != is_staging(b)) return is_staging(a);
      if (a.size != b.size) return a.size > b.size;
      return path_less(a.path, b.path);
    });
    if (group.size() > 1) {
      const RemoteDb& kept = group.front();
      // Files named test.db sort to the front, so looking at the second record is enough: if it
      // has that name too, the name did not decide and the texts speak of size.
      const bool by_name = is_staging(kept) && !is_staging(group[1]);
      // Worked out before the records are moved, since it reads the paths of the whole group.
      const std::string where = where_text(group_folders(group));
      // Moves all but the first record. `kept` refers to that first one and is still read for the
      // warning and the reasons, so it is moved out only at the end of the loop body.
      std::vector<RemoteDb> others(std::make_move_iterator(group.begin() + 1),
                                   std::make_move_iterator(group.end()));
      platform::logger(kUtilTarget)
          ->warn("device_id {} {}; using {} {} ({} bytes), skipping: {}", device_id, where,
                 by_name ? "the sync file" : "largest", path_text(kept.path), kept.size,
                 debug_list(describe_skipped_dbs(others)));
      for (RemoteDb& other : others) {
        std::string reason = by_name ? fmt::format("duplicate device_id {}; kept the sync file {}",
                                                   device_id, path_text(kept.path))
                                     : fmt::format("duplicate device_id {}; kept larger {}",
                                                   device_id, path_text(kept.path));
        result.skipped.push_back(SkippedDb{std::move(other), std::move(reason)});
      }
    }
    result.kept.push_back(std::move(group.front()));
  }
  // The loop delivers device id order, but callers get host order: d1 on host b and d2 on host a
  // come out as a/d2, then b/d1.
  std::stable_sort(result.kept.begin(), result.kept.end(),
                   [](const RemoteDb& a, const RemoteDb& b) {
                     if (a.hostname != b.hostname) return a.hostname < b.hostname;
                     if (a.device_id != b.device_id) return a.device_id < b.device_id;
                     return path_less(a.path, b.path);
                   });
  // Orders the records across all groups by path, whatever device they belong to.
  std::stable_sort(result.skipped.begin(), result.skipped.end(),
                   [](const SkippedDb& a, const SkippedDb& b) {
                     return path_less(a.remote.path, b.remote.path);
                   });
  return result;
}

std::vector<fs::path> filter_candidate_paths(std::vector<fs::path> candidates,
                                             std::string_view own_device_id,
                                             const std::optional<fs::path>& path_db) {
  std::vector<fs::path> kept;
  for (fs::path& candidate : candidates) {
    // The whole path is searched, not just the device folder, and a partial match counts: the id
    // d1 also drops /s/d10/a.db.
    if (path_text(candidate).find(own_device_id) != std::string::npos) continue;
    if (path_db && !path_starts_with(candidate, *path_db)) continue;
    kept.push_back(std::move(candidate));
  }
  return kept;
}

std::vector<RemoteDb> exclude_own_device(std::vector<RemoteDb> dbs,
                                         std::string_view own_device_id) {
  // Compares whole ids, unlike the path text rule above: d1 leaves d10 in the list.
  std::erase_if(dbs, [&](const RemoteDb& db) { return db.device_id == own_device_id; });
  return dbs;
}

std::vector<std::string> describe_skipped_dbs(const std::vector<RemoteDb>& dbs) {
  std::vector<std::string> texts;
  texts.reserve(dbs.size());
  for (const RemoteDb& db : dbs) {
    // Shows the recorded size, so a file whose size could not be read appears with 0 bytes.
    texts.push_back(fmt::format("{} ({} bytes)", path_text(db.path), db.size));
  }
  return texts;
}

// Takes the paths out of a list that the caller gives up; copy_remote_db_paths is for a list that
// is still needed afterwards.
std::vector<fs::path> remote_db_paths(std::vector<RemoteDb> dbs) {
  std::vector<fs::path> paths;
  paths.reserve(dbs.size());
  for (RemoteDb& db : dbs) paths.push_back(std::move(db.path));
  return paths;
}

std::vector<fs::path> copy_remote_db_paths(const std::vector<RemoteDb>& dbs) {
  std::vector<fs::path> paths;
  paths.reserve(dbs.size());
  for (const RemoteDb& db : dbs) paths.push_back(db.path);
  return paths;
}

// Copies the paths and leaves the records whole, whereas pulled_path_set moves them out of its own
// list. In both, a path that occurs twice is held once.
PathSet listed_path_set(const std::vector<RemoteDb>& dbs) {
  PathSet set;
  for (const RemoteDb& db : dbs) set.insert(db.path);
  return set;
}

PathSet pulled_path_set(std::vector<RemoteDb> dbs) {
  PathSet set;
  for (RemoteDb& db : dbs) set.insert(std::move(db.path));
  return set;
}

}  // namespace zv::sync
