/*
 * Sums up a day's category times as a score and a productive share, and sends the text to a sink.
 * Missing times, no classes or no recorded time end quietly as success; only the sink's own error
 * reaches the caller.
 */
#include "notify/productivity.h"

#include <fmt/format.h>

#include "models/datetime.h"

namespace zv::notify {

// With 5400 s at score 2 and 1800 s at score -1 the sum is 3.0 - 0.5 and the share 5400 / 7200,
// giving "+2.5 (75.0% productive)".
std::optional<std::string> productivity_message(const CategoryTimeMap& raw,
                                                const std::vector<ClassSetting>& classes) {
  double score_sum = 0.0, total = 0.0, productive = 0.0;
  for (const auto& [key, seconds] : raw) {
    if (key == "All") continue;
    double weighted = seconds / 3600.0 * class_score(split_category_path(key), classes);
    score_sum += weighted;
    total += seconds;
    if (weighted > 0.0) productive += seconds;
  }
  // Also keeps the division below from dividing by zero.
  if (total == 0.0) return std::nullopt;
  double share = productive / total * 100.0;
  return fmt::format("{:+.1f} ({:.1f}% productive)", score_sum, share);
}

std::expected<void, NotifyError> send_productivity_score(const NotificationSink& sink) {
  models::DateTime reference =
      models::datetime_sub(models::datetime_now(), models::duration_from_seconds(86'400));
  auto raw = category_times(reference, 0);
  if (!raw) return {};
  std::vector<ClassSetting> classes = get_server_classes();
  if (classes.empty()) return {};
  auto message = productivity_message(*raw, classes);
  if (!message) return {};
  return sink("Productivity Score", *message);
}

}  // namespace zv::notify
