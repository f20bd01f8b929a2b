/*
 * Holds the life of a sync report: it is started, gathers warnings, may be merged with another,
 * and ends as a one-line summary or as indented JSON stored as the last report. The JSON is built
 * from the inside out: inner helpers return finished text, and each caller passes the nesting
 * level at which that text will stand. Event totals share one wrapping addition. Writing the
 * stored report only logs its faults, while reading it back returns them to the caller.
 */
#include "sync/sync_report.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "models/json.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/log.h"
#include "sync/paths.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "zv_sync::report";

// Adds as unsigned because signed overflow is undefined behaviour; a sum past the maximum wraps
// round to a negative number instead.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::int64_t bucket_sum(const std::vector<BucketReport>& buckets) {
  std::int64_t sum = 0;
  for (const auto& b : buckets) sum = wrapping_add(sum, b.events_new);
  return sum;
}

// Sums the buckets of every peer whatever its outcome, since a skipped peer can still carry
// buckets that were read before its file changed.
std::int64_t pulled_sum(const SyncReport& report) {
  std::int64_t sum = 0;
  for (const auto& p : report.peers) sum = wrapping_add(sum, bucket_sum(p.buckets));
  return sum;
}

// Paths and error texts may hold bytes that are not valid UTF-8, so the text goes through
// lossy_utf8 before it is quoted.
std::string json_string(std::string_view text) {
  return models::json_string_text(platform::lossy_utf8(text));
}

std::string indent(int level) { return std::string(static_cast<size_t>(level) * 2, ' '); }

// Writes `members` (already formatted "\"key\": value") as an object at `level`.
std::string object_text(const std::vector<std::string>& members, int level) {
  // The opening brace gets no indent because it follows a key or an indent the caller has written.
  // At level 1 the members stand four spaces in and the closing brace two.
  if (members.empty()) return "{}";
  std::string text = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    text += "\n" + indent(level + 1) + members[i];
    if (i + 1 < members.size()) text += ",";
  }
  return text + "\n" + indent(level) + "}";
}

std::string array_text(const std::vector<std::string>& elements, int level) {
  if (elements.empty()) return "[]";
  std::string text = "[";
  for (size_t i = 0; i < elements.size(); ++i) {
    text += "\n" + indent(level + 1) + elements[i];
    if (i + 1 < elements.size()) text += ",";
  }
  return text + "\n" + indent(level) + "]";
}

// Neither part is escaped here: the key must be plain text and the value finished JSON, with its
// own quotes if it is a string.
std::string member(std::string_view key, const std::string& value) {
  return "\"" + std::string(key) + "\": " + value;
}

std::string time_json(const models::DateTime& t) {
  return "\"" + models::datetime_to_json_text(t) + "\"";
}

std::string bucket_json(const BucketReport& b, int level) {
  return object_text({member("bucket_id", json_string(b.bucket_id)),
                      member("events_new", std::to_string(b.events_new)),
                      member("resumed_at", b.resumed_at ? time_json(*b.resumed_at) : "null")},
                     level);
}

// Each bucket is formatted one level deeper than the array, matching the indent array_text puts
// before it.
std::string buckets_json(const std::vector<BucketReport>& buckets, int level) {
  std::vector<std::string> items;
  for (const auto& b : buckets) items.push_back(bucket_json(b, level + 1));
  return array_text(items, level);
}

std::string outcome_json(const PeerOutcome& outcome, int level) {
  if (auto* skipped = std::get_if<PeerSkipped>(&outcome)) {
    return object_text(
        {member("kind", "\"skipped\""), member("reason", json_string(skipped->reason))}, level);
  }
  if (auto* failed = std::get_if<PeerFailedOutcome>(&outcome)) {
    return object_text({member("kind", "\"failed\""), member("error", json_string(failed->error))},
                       level);
  }
  // What is neither skipped nor failed is imported, which has no reason or error to add.
  return object_text({member("kind", "\"imported\"")}, level);
}

std::string peer_json(const PeerReport& p, int level) {
  return object_text(
      {member("device_id", json_string(p.device_id)), member("hostname", json_string(p.hostname)),
       member("path", json_string(p.path)), member("outcome", outcome_json(p.outcome, level + 1)),
       member("buckets", buckets_json(p.buckets, level + 1))},
      level);
}

}  // namespace

SyncReport new_sync_report(SyncMode mode) {
  SyncReport report;
  report.started = models::datetime_now();
  // Gives the report a valid end time from the start; the pass overwrites it when it ends.
  report.finished = report.started;
  report.mode = mode;
  return report;
}

// With three peers, one imported with 5 new events, one skipped and one failed, a pull reads
// "Pulled 5 new events from 1/3 peers (1 skipped, 1 failed)". Events of a skipped peer count too,
// so the total can be above zero with 0 peers imported.
std::string report_summary(const SyncReport& report) {
  std::int64_t pulled = pulled_sum(report);
  std::int64_t pushed = bucket_sum(report.pushed);
  size_t imported = 0, skipped = 0, failed = 0;
  for (const auto& p : report.peers) {
    // Each test yields 0 or 1, so one peer raises exactly one of the counters.
    imported += std::holds_alternative<PeerImported>(p.outcome);
    skipped += std::holds_alternative<PeerSkipped>(p.outcome);
    failed += std::holds_alternative<PeerFailedOutcome>(p.outcome);
  }
  std::string peers = std::to_string(report.peers.size());
  std::string counts =
      " (" + std::to_string(skipped) + " skipped, " + std::to_string(failed) + " failed)";
  std::string line;
  switch (report.mode) {
    case SyncMode::Push:
      line = "Pushed " + std::to_string(pushed) + " new events across " +
             std::to_string(report.pushed.size()) + " bucket(s)";
      break;
    case SyncMode::Pull:
      line = "Pulled " + std::to_string(pulled) + " new events from " + std::to_string(imported) +
             "/" + peers + " peers" + counts;
      break;
    case SyncMode::Both:
      line = "Synced " + std::to_string(pulled) + " events in from " + std::to_string(imported) +
             "/" + peers + " peers" + counts + "; pushed " + std::to_string(pushed) + " events";
      break;
  }
  // Warnings follow in the order they were added, in every mode.
  for (const auto& w : report.warnings) line += "; " + w;
  return line;
}

std::int64_t report_total_events(const SyncReport& report) {
  return wrapping_add(pulled_sum(report), bucket_sum(report.pushed));
}

// The result spans both passes, from the earlier start to the later finish. Entries are appended
// without matching them up, so a peer present in both reports is listed and counted twice.
void merge_reports(SyncReport& target, SyncReport other) {
  if (other.started < target.started) target.started = other.started;
  if (other.finished > target.finished) target.finished = other.finished;
  // Differing directions become both: a pull merged with a push, or either merged with a report
  // that is already both.
  if (other.mode != target.mode) target.mode = SyncMode::Both;
  for (auto& p : other.peers) target.peers.push_back(std::move(p));
  for (auto& b : other.pushed) target.pushed.push_back(std::move(b));
  for (auto& w : other.warnings) target.warnings.push_back(std::move(w));
}

void add_report_warnings(SyncReport& report, std::vector<std::string> warnings) {
  auto log = platform::logger(kTarget);
  for (auto& w : warnings) {
    // Logged before the move below, which leaves the string without its text.
    log->warn("{}", w);
    report.warnings.push_back(std::move(w));
  }
}

// Unlike add_report_warnings, the failure functions only record the text and log nothing.
void add_pull_failure(SyncReport& report, std::string_view host, std::string_view error) {
  report.warnings.push_back("pull from " + std::string(host) + " failed: " + std::string(error));
}

void add_pull_failure(SyncReport& report, std::string_view error) {
  report.warnings.push_back("pull failed: " + std::string(error));
}

void add_push_failure(SyncReport& report, std::string_view error) {
  report.warnings.push_back("push failed: " + std::string(error));
}

std::string sync_report_json(const SyncReport& report) {
  std::vector<std::string> peers, warnings;
  // The root object is level 0 and its arrays level 1, so a peer's object stands at level 2, four
  // spaces in.
  for (const auto& p : report.peers) peers.push_back(peer_json(p, 2));
  for (const auto& w : report.warnings) warnings.push_back(json_string(w));
  return object_text(
      {member("started", time_json(report.started)), member("finished", time_json(report.finished)),
       member("mode", "\"" + std::string(sync_mode_text(report.mode)) + "\""),
       member("peers", array_text(peers, 1)), member("pushed", buckets_json(report.pushed, 1)),
       member("warnings", array_text(warnings, 1))},
      0);
}

// Returns nothing, so a report that cannot be stored leaves the caller's own result as it is. The
// path may itself be an error, which is logged like the others.
void write_last_report(const std::expected<fs::path, SyncError>& path, const SyncReport& report) {
  auto log = platform::logger(kTarget);
  if (!path) {
    log->warn("Failed to persist last sync report: {}", path.error().text());
    return;
  }
  std::error_code ec;
  // A bare file name has no parent, so there is no directory to create.
  if (path->has_parent_path()) {
    fs::create_directories(path->parent_path(), ec);
    if (ec) {
      log->warn("Failed to persist last sync report: {}", ec.message());
      return;
    }
  }
  auto written = platform::write_file_durably(*path, sync_report_json(report));
  if (!written) {
    log->warn("Failed to persist last sync report: {}", written.error().text());
    return;
  }
  log->debug("Wrote last sync report to {}", path_text(*path));
}

// Has three results: an error, an empty optional when no report has been stored yet, or the parsed
// report.
std::expected<std::optional<SyncReport>, SyncError> read_last_report(
    const std::expected<fs::path, SyncError>& path) {
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  (void)fs::status(*path, ec);
  // Only a missing file means "no report"; any other fault is shown.
  if (ec == std::errc::no_such_file_or_directory) return std::optional<SyncReport>{};
  // A directory gets this fixed text before any read is tried. Other faults of the path make this
  // test false and are left to the read below.
  if (fs::is_directory(*path, ec))
    return std::unexpected(std::string("Is a directory (os error 21)"));
  auto text = platform::read_text_file(*path);
  if (!text) return std::unexpected(text.error().text());
  auto report = parse_sync_report(*text);
  if (!report) return std::unexpected(report.error());
  return std::optional<SyncReport>(std::move(*report));
}

}  // namespace zv::sync
