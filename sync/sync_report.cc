#include "sync/sync_report.h"

#include <algorithm>
#include <iterator>

#include "platform/log.h"

namespace zv::sync {

std::string_view sync_mode_text(SyncMode mode) {
  switch (mode) {
    case SyncMode::Push:
      return "push";
    case SyncMode::Pull:
      return "pull";
    case SyncMode::Both:
      return "both";
  }
  return "both";
}

SyncReport new_sync_report(SyncMode mode) {
  SyncReport report;
  report.started = models::datetime_now();
  report.finished = report.started;
  report.mode = mode;
  return report;
}

void add_report_warnings(SyncReport& report, std::vector<std::string> warnings) {
  auto log = platform::logger("zv_sync::report");
  for (auto& warning : warnings) {
    log->warn("{}", warning);
    report.warnings.push_back(std::move(warning));
  }
}

namespace {
template <class T>
void append_all(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}
}  // namespace

void merge_reports(SyncReport& target, SyncReport other) {
  target.started = std::min(target.started, other.started);
  target.finished = std::max(target.finished, other.finished);
  if (target.mode != other.mode) target.mode = SyncMode::Both;
  append_all(target.peers, other.peers);
  append_all(target.pushed, other.pushed);
  append_all(target.warnings, other.warnings);
}

}  // namespace zv::sync
