// The status command: a read-only doctor's report of the sync folder, the local server, the
// daemon's configured mode and the last pass, with warnings on why a pull may bring nothing in.
#pragma once
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "client/zv_client.h"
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

std::expected<std::string, SyncError> run_status(const client::ZvClient& client,
                                                 std::string_view host, std::uint16_t port,
                                                 std::string_view profile);
std::expected<void, SyncError> print_status(const client::ZvClient& client, std::string_view host,
                                            std::uint16_t port, std::string_view profile);

}  // namespace zv::sync
