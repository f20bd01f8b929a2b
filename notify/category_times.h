// Time per category of one service day (04:00 to 04:00 local time), asked of the local server
// through the shared client and kept for 60 seconds per reference time; and the small operations
// the notifications built from those numbers share.
//
// A category time map holds category paths ("Work > Programming") mapped to seconds, and the key
// "All" with the total time of the period. Its order carries no meaning.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/datetime.h"
#include "models/json.h"
#include "models/timeinterval.h"
#include "notify/notify_error.h"

namespace zv::notify {

using CategoryTimeMap = std::unordered_map<std::string, double>;

// The map of the service day holding `reference` (absent: now) at a detail of 0 (each path as
// the server merged it), 1 (top-level categories) or 2 and above (every path with its ancestors,
// each holding itself and everything below). Needs the shared client and the host name.
std::expected<CategoryTimeMap, NotifyError> category_times(
    std::optional<models::DateTime> reference, uint8_t detail);

// The service day holding `reference`: from 04:00 local time of its date (of the date before
// when it lies before 04:00) for 86,400 seconds.
models::TimeInterval service_day(const models::DateTime& reference);

// The names of a category path ("Work > Programming"): the text split at every " > ".
std::vector<std::string> split_category_path(std::string_view key);

// The raw map of one reply element ({"duration": …, "cat_events": […]}).
CategoryTimeMap fold_category_reply(const models::Json& reply);

// The raw map shaped by `detail`.
CategoryTimeMap shape_category_times(const CategoryTimeMap& raw, uint8_t detail);

// Every path's seconds added to its top-level category; "All" copied.
CategoryTimeMap top_level_totals(const CategoryTimeMap& map);

// The categories above 2 % of "All", largest first, at most `limit`, each with its duration text.
std::vector<std::pair<std::string, std::string>> top_categories(const CategoryTimeMap& map,
                                                                size_t limit);

// "1d 2h 3m", or "{}s" when the span has no whole minute.
std::string format_duration(int64_t seconds, int64_t nanos = 0);

// "{emoji} {name}", the emoji chosen by the whole lower-cased name.
std::string category_with_emoji(std::string_view name);

}  // namespace zv::notify
