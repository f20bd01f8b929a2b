/*
 * Answers how long each category was active on a service day. category_times looks for the raw map
 * under the reference time in the cache; on a miss compute_raw queries the client over the
 * interval from service_day, and fold_category_reply turns the first reply element into a map. The
 * cache holds the raw map and shaping runs afterwards, so one query can serve different details.
 * Errors return before anything is stored. The client and host name must be set beforehand.
 */
#include "notify/category_times.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <ctime>

#include "notify/events_query.h"
#include "notify/service_globals.h"
#include "notify/timed_cache.h"
#include "platform/log.h"
#include "platform/text.h"

namespace zv::notify {
namespace {

using models::Json;

constexpr std::string_view kAll = "All";
constexpr std::string_view kSeparator = " > ";
constexpr std::chrono::seconds kCacheSeconds{60};
constexpr int64_t kDaySeconds = 86'400;
constexpr int64_t kDayStartSeconds = 4 * 3600;

// The two names in RETURN are the members fold_category_reply looks up, so both places must change
// together.
constexpr std::string_view kQueryTail =
    "duration = sum_durations(events);\n"
    "cat_events = sort_by_duration(merge_events_by_keys(events, [\"$category\"]));\n"
    "RETURN = {\"duration\": duration, \"cat_events\": cat_events};";

auto log() { return platform::logger("zv_notify"); }

// The raw maps by reference time (an absent reference time is a key of its own).
TimedCache<std::optional<models::DateTime>, CategoryTimeMap>& category_time_cache() {
  // Built on the first call and shared by later ones; all callers without a reference time use the
  // same entry.
  static TimedCache<std::optional<models::DateTime>, CategoryTimeMap> cache(kCacheSeconds);
  return cache;
}

// Without a separator, find gives npos and substr returns the whole key. The result points into
// the key's text, so that text must outlive it.
std::string_view top_level(std::string_view key) { return key.substr(0, key.find(kSeparator)); }

// Parts that are not strings are skipped: ["Work", 3, "Programming"] becomes "Work > Programming".
// The flag, not an empty name, tells whether a part was taken, so an empty first part still gets
// its separator.
std::string category_name(const Json& category) {
  if (category.is_string()) return category.get<std::string>();
  if (category.is_array()) {
    std::string name;
    bool any = false;
    for (const auto& part : category) {
      if (!part.is_string()) continue;
      if (any) name += kSeparator;
      name += part.get_ref<const std::string&>();
      any = true;
    }
    if (any) return name;
  }
  return "Unknown";
}

int64_t unix_seconds(const models::DateTime& t) {
  return models::datetime_unix_floor(t, 1'000'000'000).value_or(0);
}

std::expected<CategoryTimeMap, NotifyError> compute_raw(std::optional<models::DateTime> reference) {
  const ZvClient* client = zv_client();
  if (!client) return std::unexpected(std::string("Client not initialized"));
  const std::string* host = hostname();
  if (!host) return std::unexpected(std::string("Hostname not initialized"));

  // Resolved once, so that the logged time and the queried period come from the same instant.
  models::DateTime at = reference.value_or(models::datetime_now());
  std::time_t secs = static_cast<std::time_t>(unix_seconds(at));
  std::tm local{};
  localtime_r(&secs, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S %z", &local);
  log()->debug("Query date in local timezone: {}", stamp);
  models::TimeInterval period = service_day(at);

  std::optional<std::string> pattern = always_active_pattern(spdlog::level::warn);
  auto text = host_events_query(*host, pattern, kQueryTail);
  if (!text) return std::unexpected(text.error());
  auto reply = run_events_query(*client, *host, *text, period);
  if (!reply) return std::unexpected(reply.error());
  // Taking front() of an empty list is undefined, so an empty reply becomes an error first.
  if (reply->empty()) return std::unexpected(std::string("No query results"));
  return fold_category_reply(reply->front());
}

}  // namespace

// Gives at least one part: an empty key yields one empty string, and a trailing separator yields
// an empty last part.
std::vector<std::string> split_category_path(std::string_view key) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = key.find(kSeparator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(key.substr(start));
      return parts;
    }
    parts.emplace_back(key.substr(start, at - start));
    // Steps over the whole separator: in "A > B" it is found at 1, so the next part starts at 4.
    start = at + kSeparator.size();
  }
}

models::TimeInterval service_day(const models::DateTime& reference) {
  std::time_t secs = static_cast<std::time_t>(unix_seconds(reference));
  std::tm local{};
  localtime_r(&secs, &local);
  // Before 04:00 the day that began at 04:00 of the date before is still running.
  if (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec < kDayStartSeconds) {
    // On the first of a month this gives day 0, which mktime normalises to the last day of the
    // month before.
    local.tm_mday -= 1;
  }
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // A negative value lets mktime work out whether summer time applied at that midnight. Keeping
  // the reference's flag could shift the result by an hour on a day when the clocks change.
  local.tm_isdst = -1;
  std::time_t midnight = std::mktime(&local);
  int64_t start = static_cast<int64_t>(midnight) + kDayStartSeconds;
  auto begin = models::datetime_from_unix_seconds(start).value_or(models::DateTime{});
  // If the end cannot be represented, the interval collapses to an empty one at its start.
  auto end = models::datetime_from_unix_seconds(start + kDaySeconds).value_or(begin);
  return {begin, end};
}

// Malformed events are skipped one by one and the rest still count. A reply that is not an object
// gives a map with only "All" at 0.
CategoryTimeMap fold_category_reply(const Json& reply) {
  CategoryTimeMap raw;
  if (reply.is_object()) {
    auto events = reply.find("cat_events");
    if (events && events->is_array()) {
      for (const auto& e : *events) {
        if (!e.is_object()) continue;
        auto duration = e.find("duration");
        auto data = e.find("data");
        if (!duration || !duration->is_number()) continue;
        if (!data || !data->is_object()) continue;
        auto category = data->find("$category");
        if (!category) continue;
        // A new key starts at 0, so events that resolve to the same name add up.
        raw[category_name(*category)] += duration->get<double>();
      }
    }
    auto total = reply.find("duration");
    if (total && total->is_number()) {
      // Assigned, not added: the server's total replaces whatever a category itself named "All"
      // gathered in the loop.
      raw[std::string(kAll)] = total->get<double>();
      return raw;
    }
  }
  double sum = 0;
  for (const auto& [key, seconds] : raw) sum += seconds;
  raw[std::string(kAll)] = sum;
  return raw;
}

CategoryTimeMap shape_category_times(const CategoryTimeMap& raw, uint8_t detail) {
  if (detail == 0) return raw;
  if (detail == 1) return top_level_totals(raw);
  CategoryTimeMap out;
  for (const auto& [key, seconds] : raw) {
    if (key == kAll) {
      out[key] = seconds;
      continue;
    }
    // Added rather than assigned, because the map has no order and a descendant visited earlier
    // may already have put time under this key.
    out[key] += seconds;
    auto parts = split_category_path(key);
    std::string prefix;
    // Stops before the last part, since the full path was counted above. Five seconds on "Work >
    // Programming > Zorvek" also go to "Work" and "Work > Programming".
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (i > 0) prefix += kSeparator;
      prefix += parts[i];
      out[prefix] += seconds;
    }
  }
  return out;
}

std::expected<CategoryTimeMap, NotifyError> category_times(
    std::optional<models::DateTime> reference, uint8_t detail) {
  std::optional<CategoryTimeMap> raw = category_time_cache().get(reference);
  if (!raw) {
    auto computed = compute_raw(reference);
    if (!computed) return std::unexpected(computed.error());
    // Must come before the move below, which empties the computed map.
    category_time_cache().put(reference, *computed);
    raw = std::move(*computed);
  }
  return shape_category_times(*raw, detail);
}

CategoryTimeMap top_level_totals(const CategoryTimeMap& map) {
  CategoryTimeMap out;
  for (const auto& [key, seconds] : map) {
    if (key == kAll) {
      out[key] = seconds;
    } else {
      out[std::string(top_level(key))] += seconds;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> top_categories(const CategoryTimeMap& map,
                                                                size_t limit) {
  auto all = map.find(std::string(kAll));
  // Written as a negated comparison so that a NaN total is turned away along with zero and
  // negative ones.
  if (all == map.end() || !(all->second > 0)) return {};
  double threshold = all->second * 0.02;
  std::vector<std::pair<std::string, double>> kept;
  for (const auto& [key, seconds] : map) {
    // Strictly above the threshold: with a total of 1000 the limit is 20, so 20 is dropped and 21
    // kept.
    if (key != kAll && seconds > threshold) kept.emplace_back(key, seconds);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Cutting after the sort keeps the largest entries; a shorter list is left as it is.
  if (kept.size() > limit) kept.resize(limit);
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(kept.size());
  constexpr double kMaxSeconds = 9'223'372'036'854'775.0;
  for (auto& [key, seconds] : kept) {
    // Beyond what a time span holds (only a malformed reply gets there) the span is clamped.
    int64_t whole = static_cast<int64_t>(std::min(seconds, kMaxSeconds));
    out.emplace_back(std::move(key), format_duration(whole));
  }
  return out;
}

// Seconds show only when no larger unit does: 93,784 is 1 day, 2 hours, 3 minutes and 4 seconds
// and gives "1d 2h 3m", while 59 gives "59s". Units that are zero are left out, so 86,400 is just
// "1d".
std::string format_duration(int64_t seconds, int64_t nanos) {
  (void)nanos;  // the sub-second part is dropped
  int64_t days = seconds / kDaySeconds;
  int64_t hours = seconds / 3600 % 24;
  int64_t minutes = seconds / 60 % 60;
  int64_t secs = seconds % 60;
  std::vector<std::string> parts;
  if (days > 0) parts.push_back(fmt::format("{}d", days));
  if (hours > 0) parts.push_back(fmt::format("{}h", hours));
  if (minutes > 0) parts.push_back(fmt::format("{}m", minutes));
  if (parts.empty()) return fmt::format("{}s", secs);
  return fmt::format("{}", fmt::join(parts, " "));
}

// Compares the whole name, not parts of it, so a path such as "Media > Social Media" gets the
// fallback emoji. Only the comparison uses lower case; the output keeps the caller's spelling.
std::string category_with_emoji(std::string_view name) {
  struct Row {
    std::vector<std::string_view> words;
    std::string_view emoji;
  };
  // No word appears in two rows, so their order does not affect the result. A word added here must
  // be in lower case, or it can never match.
  static const Row kRows[] = {
      {{"work"}, "\U0001F4BC"},
      {{"coding", "programming", "development"}, "\U0001F4BB"},
      {{"media", "entertainment"}, "\U0001F4F1"},
      {{"games", "gaming"}, "\U0001F3AE"},
      {{"video", "youtube", "netflix"}, "\U0001F4FA"},
      {{"music", "audio", "spotify"}, "\U0001F3B5"},
      {{"social", "twitter", "facebook", "instagram"}, "\U0001F4AC"},
      {{"email", "slack", "discord", "communication"}, "\U0001F4E7"},
      {{"web", "browsing"}, "\U0001F310"},
      {{"reading"}, "\U0001F4D6"},
      {{"writing"}, "\u270D\uFE0F"},
      {{"design", "graphics"}, "\U0001F3A8"},
      {{"learning", "education"}, "\U0001F4DA"},
  };
  std::string lower = platform::lower_case(name);
  for (const auto& row : kRows) {
    for (std::string_view word : row.words) {
      if (lower == word) return fmt::format("{} {}", row.emoji, name);
    }
  }
  return fmt::format("{} {}", "\U0001F4CA", name);
}

}  // namespace zv::notify
