/*
 * Builds and sends a check-in: send_checkin fetches the top-level times, checkin_entries ranks and
 * decorates them, and checkin_body writes the lines for the sink. A failed fetch or an empty
 * selection returns before the sink is called.
 */
#include "notify/checkin.h"

#include "platform/log.h"

namespace zv::notify {

std::vector<std::pair<std::string, std::string>> checkin_entries(const CategoryTimeMap& map) {
  // For send_checkin the folding changes nothing, since its map already holds top-level names
  // only.
  auto entries = top_categories(top_level_totals(map), 4);
  for (auto& entry : entries) entry.first = category_with_emoji(entry.first);
  return entries;
}

std::string checkin_body(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string body;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) body += '\n';
    body += "- " + entries[i].first + ": " + entries[i].second;
  }
  return body;
}

std::expected<void, NotifyError> send_checkin(const std::string& title,
                                              std::optional<models::DateTime> reference,
                                              const NotificationSink& sink) {
  platform::logger("zv_notify")->info("Sending checkin: {}", title);
  auto times = category_times(reference, 1);
  if (!times) return std::unexpected(times.error());
  auto entries = checkin_entries(*times);
  if (entries.empty()) return {};
  return sink(title, checkin_body(entries));
}

}  // namespace zv::notify
