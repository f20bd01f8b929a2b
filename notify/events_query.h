// The events query of the notification service: the canonical events query in its desktop form
// for one host (window and AFK buckets of the host, AFK filtering and audible tabs on, the class
// rules, the always-active pattern when the server holds one), followed by the caller's lines.
#pragma once

#include <spdlog/common.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/json.h"
#include "models/timeinterval.h"
#include "notify/notify_error.h"
#include "notify/service_globals.h"

namespace zv::notify {

// The setting "always_active_pattern" when it holds a string (the empty string too). A failed
// read is logged at `failure_level` as "Failed to fetch always_active_pattern: {}".
std::optional<std::string> always_active_pattern(spdlog::level::level_enum failure_level);

// The query text for `host`: the canonical events query, a line feed and `tail`.
std::expected<std::string, NotifyError> host_events_query(const std::string& host,
                                                          const std::optional<std::string>& pattern,
                                                          std::string_view tail);

// The host's window bucket "zv-watcher-window_{host}" and AFK bucket "zv-watcher-afk_{host}".
std::string window_bucket_id(const std::string& host);
std::string afk_bucket_id(const std::string& host);

// Runs an events query text of `host` over one period. A failure is the client's error text,
// except when the server refused the query because one of the host's two buckets is missing:
// then one line names both buckets and the watchers that record them, with the server's words.
std::expected<std::vector<models::Json>, NotifyError> run_events_query(
    const ZvClient& client, const std::string& host, const std::string& text,
    const models::TimeInterval& period);

}  // namespace zv::notify
