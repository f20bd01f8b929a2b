// Warnings that turn a pull's silent outcomes into words: no peer found at all, peer databases the
// pull did not select, and device ids found in more than one folder. The texts are returned, not
// logged; the sync pass adds them to its report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sync/folder_scan.h"
#include "sync/paths.h"

namespace zv::sync {

// True for a peer database that pull could have read but did not select. Without an own device id
// a 2-level database never counts.
bool is_unselected_peer(const FolderEntry& entry, const PathSet& selected, bool has_own_device_id);

// Scans the sync folder and compares it with the selected database paths. An empty own device id
// counts as none. A failing scan is the single text "Could not scan sync dir {}: {}".
std::vector<std::string> report_unpulled_peers(const std::filesystem::path& sync_dir,
                                               const std::optional<std::string>& own_device_id,
                                               const std::vector<std::filesystem::path>& selected);

}  // namespace zv::sync
