// The productivity score of the previous day: hours per category weighted by the scores of the
// server's classes, summed, with the share of time in categories that scored above zero.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "notify/category_times.h"
#include "notify/classes.h"
#include "notify/notify_error.h"
#include "notify/service_globals.h"

namespace zv::notify {

// "{:+.1} ({:.1}% productive)" for a raw category time map, or none when it holds no time.
std::optional<std::string> productivity_message(const CategoryTimeMap& raw,
                                                const std::vector<ClassSetting>& classes);

// Sends "Productivity Score" for the service day of the instant 24 hours ago to `sink`. Nothing
// is sent (and success returned) when the day cannot be read, the server has no classes or the
// day has no time; the only error is the sink's.
std::expected<void, NotifyError> send_productivity_score(const NotificationSink& sink);

}  // namespace zv::notify
