// The events query of the notification service: the canonical events query in its desktop form
// for one host (window and AFK buckets of the host, AFK filtering and audible tabs on, the class
// rules, the always-active pattern when the server holds one), followed by the caller's lines.
#pragma once

#include <spdlog/common.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "notify/notify_error.h"

namespace zv::notify {

// The setting "always_active_pattern" when it holds a string (the empty string too). A failed
// read is logged at `failure_level` as "Failed to fetch always_active_pattern: {}".
std::optional<std::string> always_active_pattern(spdlog::level::level_enum failure_level);

// The query text for `host`: the canonical events query, a line feed and `tail`.
std::expected<std::string, NotifyError> host_events_query(const std::string& host,
                                                          const std::optional<std::string>& pattern,
                                                          std::string_view tail);

}  // namespace zv::notify
