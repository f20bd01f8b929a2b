/*
 * Scans the sync folder, compares the entries with the database paths that pull selected, and
 * returns the differences as texts in a fixed order. A failed scan ends the work with one text.
 * Otherwise the unselected peers come first or, when nothing was selected, the notice about zero
 * peers with every entry; repeated device ids close the list in both cases. The lists built on the
 * way hold pointers into the scan result, which stays alive and unchanged until the return.
 */
#include "sync/pull_diagnostics.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>

namespace zv::sync {

bool is_unselected_peer(const FolderEntry& entry, const PathSet& selected, bool has_own_device_id) {
  return entry.kind == EntryKind::Peer && entry.db_path && !selected.contains(*entry.db_path) &&
         (has_own_device_id || entry.layout != EntryLayout::TwoLevel);
}

std::vector<std::string> report_unpulled_peers(const std::filesystem::path& sync_dir,
                                               const std::optional<std::string>& own_device_id,
                                               const std::vector<std::filesystem::path>& selected) {
  std::optional<std::string> own = own_device_id;
  // An empty id becomes none before the scan, so that own.has_value() below is false for it and
  // 2-level databases stay out of the unselected list.
  if (own && own->empty()) own.reset();
  auto scanned = scan_sync_folder(sync_dir, own);
  if (!scanned) {
    return {fmt::format("Could not scan sync dir {}: {}", path_text(sync_dir),
                        scanned.error().message())};
  }
  const std::vector<FolderEntry>& entries = *scanned;
  const PathSet selected_set(selected.begin(), selected.end());
  std::vector<std::string> texts;
  if (!selected.empty()) {
    std::vector<const FolderEntry*> unselected;
    for (const FolderEntry& entry : entries) {
      if (is_unselected_peer(entry, selected_set, own.has_value())) unselected.push_back(&entry);
    }
    if (!unselected.empty()) {
      texts.push_back(
          fmt::format("Found {} peer db(s) that pull did not select:", unselected.size()));
      for (const FolderEntry* entry : unselected) texts.push_back(format_folder_entry(*entry));
    }
  } else {
    texts.push_back(fmt::format(
        "Found 0 remote db files to pull from {}. Zero peers in a configured sync dir is usually "
        "a layout or setup problem, not a no-op.",
        path_text(sync_dir)));
    if (entries.empty()) {
      texts.push_back("  (sync directory is empty aside from what this process creates)");
    }
    for (const FolderEntry& entry : entries) texts.push_back(format_folder_entry(entry));
  }
  // Taken from all entries with a database, whatever their kind and whether selected or not, so a
  // repeated id is reported even when pull selected all of its files.
  std::vector<const FolderEntry*> all;
  for (const FolderEntry& entry : entries) {
    if (entry.db_path) all.push_back(&entry);
  }
  for (const RepeatedDeviceId& id : repeated_device_ids(all)) {
    if (id.folders.size() == 1) {
      texts.push_back(fmt::format(
          "device_id {} has several database files in {} \u2014 pull reads one of them: test.db, "
          "else the largest (see #683)",
          id.device_id, path_text(id.folders.front().first)));
      continue;
    }
    std::vector<std::string> labels;
    for (const auto& [folder, label] : id.folders) labels.push_back(label);
    texts.push_back(fmt::format(
        "device_id {} appears under {} folders: {} \u2014 pulling both can truncate history "
        "(see #683)",
        id.device_id, labels.size(), fmt::join(labels, ", ")));
  }
  return texts;
}

}  // namespace zv::sync
