// The status command: a read-only doctor's report of the sync folder, the local server, the
// daemon's configured mode and the last pass, with warnings on why a pull may bring nothing in.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/zv_client.h"
#include "sync/folder_scan.h"
#include "sync/program/db_summary.h"
#include "sync/sync_error.h"
#include "sync/sync_report.h"

namespace zv::sync {

// Texts that come from peers with their control characters written as \u{..} escapes, so that a
// peer's file cannot move the cursor or recolour the terminal.
std::string printable(std::string_view text);

void collect_origins_from_ids(const models::BucketMap& buckets, std::set<std::string>& origins);
void collect_origins_from_data(const models::BucketMap& buckets, std::set<std::string>& origins);
// The "Last pass" text of a report.
std::string print_last_pass(const SyncReport& report);
// "+00:00" time text with 0, 3, 6 or 9 fraction digits.
std::string status_time_text(const models::DateTime& t);

// One entry of the sync folder with what reading its database gave.
struct StatusEntry {
  FolderEntry entry;
  bool has_db = false;  // the entry stands for a database
  std::optional<DbSummary> summary;
  std::string error;  // when has_db and no summary
};

// What the warnings of status are made from.
struct StatusFacts {
  std::vector<StatusEntry> entries;  // in scan order
  bool pull = false;                 // the daemon's pull setting, false when unread
  std::string config_text;           // the configuration file's path; empty when it was unreadable
  std::set<std::string> origins;     // hosts whose data the local server holds (sanitized)
  std::optional<models::DateTime> local_newest;    // the local server's newest event
  std::string hostname;                            // this host's name
  std::optional<models::BucketMap> local_buckets;  // the local server's, when it answered
};

// The warnings of status, in order: pull off, both layouts, one device id in several folders, then
// this device's id used by another machine and this device's own earlier files, then per summarised
// entry a folder/host name mismatch, a peer not imported (pull on) or an own staging database older
// than the server, re-exported buckets; last, databases named test.db.
std::vector<std::string> status_warnings(const StatusFacts& facts);

std::expected<std::string, SyncError> run_status(const client::ZvClient& client,
                                                 std::string_view host, std::uint16_t port,
                                                 std::string_view profile);
std::expected<void, SyncError> print_status(const client::ZvClient& client, std::string_view host,
                                            std::uint16_t port, std::string_view profile);

}  // namespace zv::sync
