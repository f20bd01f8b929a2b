// Check-ins: one notification that lists where the time of a day went, the four largest
// top-level categories with their emoji and durations, largest first.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/datetime.h"
#include "notify/category_times.h"
#include "notify/notify_error.h"
#include "notify/service_globals.h"

namespace zv::notify {

// (decorated name, duration text) for the top-level categories above 2 % of "All", at most 4.
std::vector<std::pair<std::string, std::string>> checkin_entries(const CategoryTimeMap& map);

// One "- {name}: {duration}" line per entry, joined by line feeds.
std::string checkin_body(const std::vector<std::pair<std::string, std::string>>& entries);

// Sends the check-in of the day holding `reference` (absent: today) under `title` to `sink`;
// nothing is sent when no category qualifies.
std::expected<void, NotifyError> send_checkin(const std::string& title,
                                              std::optional<models::DateTime> reference,
                                              const NotificationSink& sink);

}  // namespace zv::notify
