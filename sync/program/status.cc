/*
 * Builds the text of the status command together with its warnings. run_status asks the server for
 * its identity and buckets, scans the sync folder, reads a summary of each database found and
 * gathers the results in one StatusFacts, which status_warnings then judges. An unreachable
 * server, an unreadable database or a missing report does not end the run: it becomes a line of
 * text and the rest goes on. Names read from peers' folders and databases pass through printable
 * before they are shown.
 */
#include "sync/program/status.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/files.h"
#include "platform/utf8.h"
#include "sync/device_ids.h"
#include "sync/folder_scan.h"
#include "sync/paths.h"
#include "sync/program/db_summary.h"
#include "sync/program/profile_dirs.h"
#include "sync/program/report_file.h"
#include "sync/program/sync_config.h"
#include "sync/remote_db.h"
#include "sync/synced_bucket.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

// Stands in a bucket id before the name of the host that a synced copy came from.
constexpr std::string_view kSyncedFrom = "-synced-from-";

// A peer that was neither skipped nor failed is shown as imported, with events_new summed over its
// buckets: two buckets with 3 and 4 new events give "+7 events", and "+0 events" means that
// nothing new came.
std::string outcome_line(const PeerReport& p) {
  std::string host = p.hostname.empty() ? "?" : printable(p.hostname);
  std::string device = p.device_id.empty() ? "?" : printable(p.device_id);
  std::string head = host + " / " + device + "  ";
  if (auto* skipped = std::get_if<PeerSkipped>(&p.outcome)) {
    return head + "skipped  " + printable(skipped->reason);
  }
  if (auto* failed = std::get_if<PeerFailedOutcome>(&p.outcome)) {
    return head + "failed  " + printable(failed->error);
  }
  std::int64_t sum = 0;
  for (const auto& b : p.buckets) sum += b.events_new;
  return head + "imported  +" + std::to_string(sum) + " events";
}

// This device's id in another host's folder or with another host's buckets in this device's own
// file, and peers' files that hold this device's own buckets.
std::vector<std::string> device_id_warnings(const StatusFacts& facts) {
  std::vector<std::string> warnings;
  for (const auto& item : facts.entries) {
    const FolderEntry& e = item.entry;
    // The uses of db_path further down rely on this check.
    if (!e.db_path) continue;
    // Only the {hostname}/{device_id} layout has a host in its path that can differ from this one.
    // An unknown size goes in as 0.
    if (e.kind == EntryKind::OwnStaging && e.layout == EntryLayout::ThreeLevel && e.hostname &&
        e.device_id) {
      RemoteDb db{*e.hostname, *e.device_id, *e.db_path, e.size.value_or(0)};
      for (const auto& other : own_id_of_other_hosts({db}, *e.device_id, facts.hostname)) {
        warnings.push_back(own_id_of_other_host_warning(other));
      }
    }
    // The bucket checks compare the file with the server, so they need both the file's summary and
    // the server's buckets.
    if (!item.summary || !facts.local_buckets) continue;
    std::vector<FileBucket> buckets;
    const DbSummary& s = *item.summary;
    for (size_t i = 0; i < s.bucket_names.size(); ++i) {
      // The two lists run in parallel, but the hostnames may be fewer; a missing one becomes an
      // empty text instead of a read past the end.
      buckets.push_back(
          {s.bucket_names[i], i < s.bucket_hostnames.size() ? s.bucket_hostnames[i] : ""});
    }
    // What is out of place depends on whose file it is: buckets of other hosts in this device's
    // own file, this device's buckets in a peer's.
    if (e.kind == EntryKind::OwnStaging) {
      auto foreign = buckets_of_other_hosts(buckets, *facts.local_buckets, facts.hostname);
      if (!foreign.empty()) {
        warnings.push_back(
            buckets_of_other_hosts_warning(*e.db_path, e.device_id.value_or("?"), foreign));
      }
    } else if (e.kind == EntryKind::Peer && holds_own_buckets(buckets, *facts.local_buckets)) {
      warnings.push_back(
          own_earlier_file_status_warning(*e.db_path, e.device_id.value_or("?"), buckets));
    }
  }
  return warnings;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out = platform::lossy_utf8(text);
  std::string result;
  result.reserve(out.size());
  for (size_t i = 0; i < out.size();) {
    auto cp = platform::decode_utf8(out, i);
    // Taking at least one byte keeps the loop moving even when nothing can be decoded.
    size_t len = cp ? cp->length : 1;
    char32_t c = cp ? cp->value : 0xFFFD;
    // The range from 0x80 to 0x9F must be tested on the decoded value, because the same bytes also
    // occur inside ordinary multi-byte characters.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      result += buf;
    } else {
      result.append(out, i, len);
    }
    i += len;
  }
  return result;
}

std::string status_time_text(const models::DateTime& t) {
  std::string text = models::datetime_to_rfc3339(t);
  return text;
}

// Keeps the host named after the marker, up to a second marker if there is one:
// "a-synced-from-b-synced-from-c" gives "b". Names are stored sanitized, because the lookups in
// status_warnings and run_status sanitize their side too.
void collect_origins_from_ids(const models::BucketMap& buckets, std::set<std::string>& origins) {
  for (const auto& [id, bucket] : buckets) {
    size_t at = id.find(kSyncedFrom);
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(id).substr(at + kSyncedFrom.size());
    // When there is no second marker this is npos, and substr then takes everything to the end.
    size_t next = rest.find(kSyncedFrom);
    std::string_view piece = rest.substr(0, next);
    // An id that ends in the marker names no host.
    if (!piece.empty()) origins.insert(sanitize_hostname(piece));
  }
}

// The second source of origins is the host noted in a bucket's data, which counts even when the id
// has no marker. It adds to the same set as collect_origins_from_ids, so a host found both ways is
// held once.
void collect_origins_from_data(const models::BucketMap& buckets, std::set<std::string>& origins) {
  for (const auto& [id, bucket] : buckets) {
    // Data that is not an object, or an origin that is not text, is passed over without an error.
    if (!bucket.data.is_object()) continue;
    auto it = bucket.data.find("$zv.sync.origin");
    if (it && it->is_string()) {
      origins.insert(sanitize_hostname(it->get<std::string>()));
    }
  }
}

std::string print_last_pass(const SyncReport& report) {
  std::string out = "Last pass\n---------\n";
  out += "started:  " + status_time_text(report.started) + "\n";
  out += "finished: " + status_time_text(report.finished) + "\n";
  out += "mode:     " + std::string(sync_mode_text(report.mode)) + "\n";
  size_t imported = 0, skipped = 0, failed = 0;
  std::int64_t pulled = 0, pushed = 0;
  for (const auto& p : report.peers) {
    // Each test adds 0 or 1, so a peer is counted under at most one outcome.
    imported += std::holds_alternative<PeerImported>(p.outcome);
    skipped += std::holds_alternative<PeerSkipped>(p.outcome);
    failed += std::holds_alternative<PeerFailedOutcome>(p.outcome);
    // Pulled events are summed from the peers' buckets and pushed ones from the report's own list,
    // while the total printed beside them comes from report_total_events.
    for (const auto& b : p.buckets) pulled += b.events_new;
  }
  for (const auto& b : report.pushed) pushed += b.events_new;
  out += "peers:    " + std::to_string(imported) + " imported, " + std::to_string(skipped) +
         " skipped, " + std::to_string(failed) + " failed\n";
  out += "events:   " + std::to_string(pulled) + " pulled, " + std::to_string(pushed) +
         " pushed (" + std::to_string(report_total_events(report)) + " total)\n";
  if (report.peers.empty()) {
    out += "peers:    []\n";
  } else {
    out += "peers:\n";
    for (const auto& p : report.peers) out += "  " + outcome_line(p) + "\n";
  }
  if (!report.warnings.empty()) {
    out += "warnings:\n";
    for (const auto& w : report.warnings) out += "  ! " + printable(w) + "\n";
  }
  if (!report.pushed.empty()) {
    out += "pushed:\n";
    for (const auto& b : report.pushed) {
      out += "  " + printable(b.bucket_id) + "  +" + std::to_string(b.events_new) + " events";
      if (b.resumed_at) out += "  resumed " + status_time_text(*b.resumed_at);
      out += "\n";
    }
  }
  return out;
}

// Expects the facts to be complete: pull, config_text, origins and local_newest each decide
// whether a warning appears, so run_status calls this after the config has been read.
std::vector<std::string> status_warnings(const StatusFacts& facts) {
  std::vector<std::string> warnings;
  bool any_peer = std::any_of(facts.entries.begin(), facts.entries.end(),
                              [](const StatusEntry& i) { return i.entry.kind == EntryKind::Peer; });
  // run_status leaves config_text empty when the config could not be read; pull then says nothing
  // about the user's choice, so no warning is given.
  if (any_peer && !facts.config_text.empty() && !facts.pull) {
    warnings.push_back("pull is off in " + facts.config_text +
                       "; peers below are visible but not imported by the daemon (set pull = "
                       "true, or run `zv-sync sync`)");
  }
  auto with_layout = [&](EntryLayout layout) {
    // Only folders with a database count, so a leftover empty folder does not make the layouts
    // look mixed.
    return std::any_of(facts.entries.begin(), facts.entries.end(),
                       [&](const StatusEntry& i) { return i.has_db && i.entry.layout == layout; });
  };
  if (with_layout(EntryLayout::TwoLevel) && with_layout(EntryLayout::ThreeLevel)) {
    warnings.push_back(
        "sync folder has both 2-level ({device_id}/*.db) and 3-level ({hostname}/{device_id}/*.db) "
        "databases; new daemon pushes should use the 3-level host layout (#682 / #685)");
  }
  // Holds pointers into facts.entries, which stays unchanged for the whole call.
  std::vector<const FolderEntry*> databases;
  for (const auto& item : facts.entries) {
    if (item.has_db) databases.push_back(&item.entry);
  }
  for (const RepeatedDeviceId& id : repeated_device_ids(databases)) {
    // A single folder means that one place holds several files for the id. Otherwise the id lies
    // in different folders, which gets its own text with all their labels.
    if (id.folders.size() == 1) {
      warnings.push_back("device_id " + printable(id.device_id) +
                         " has several database files in " +
                         printable(path_text(id.folders.front().first)) +
                         " — pull reads one of them: test.db, else the largest (#683)");
      continue;
    }
    std::string names;
    for (const auto& [folder, label] : id.folders) {
      if (!names.empty()) names += ", ";
      names += printable(label);
    }
    warnings.push_back("device_id " + printable(id.device_id) + " appears under " +
                       std::to_string(id.folders.size()) + " folders: " + names +
                       " — pulling both can truncate history (#683)");
  }
  // The helpers put names from other hosts into these texts, so each is made printable as a whole.
  for (std::string& w : device_id_warnings(facts)) warnings.push_back(printable(w));
  for (const auto& item : facts.entries) {
    // The checks below look at what the database holds, so one that could not be read is left out;
    // its error appears in the entry list instead.
    if (!item.summary) continue;
    const DbSummary& s = *item.summary;
    const FolderEntry& e = item.entry;
    if (e.hostname && s.hostname && *e.hostname != *s.hostname) {
      warnings.push_back("folder name '" + printable(*e.hostname) + "' ≠ bucket hostname '" +
                         printable(*s.hostname) + "' (" + printable(path_text(e.path)) + ")");
    }
    // With pull off a peer that was not imported is to be expected, and the pull warning above
    // already covers it.
    if (facts.pull && e.kind == EntryKind::Peer) {
      if (s.hostname && !facts.origins.contains(sanitize_hostname(*s.hostname))) {
        warnings.push_back("peer " + (e.device_id ? printable(*e.device_id) : std::string("?")) +
                           " (" + printable(*s.hostname) + ") has not been imported locally");
      }
    } else if (e.kind == EntryKind::OwnStaging) {
      // Both times must be known. An own file that ends at 10:00 while the server ends at 10:05
      // gives the warning; equal times do not.
      if (facts.local_newest && s.newest_end && *s.newest_end < *facts.local_newest) {
        warnings.push_back("own staging newest event (" + status_time_text(*s.newest_end) +
                           ") is older than local server newest (" +
                           status_time_text(*facts.local_newest) +
                           ") — this device may not be publishing");
      }
    }
    if (std::any_of(s.bucket_names.begin(), s.bucket_names.end(), [](const std::string& n) {
          return n.find(kSyncedFrom) != std::string::npos;
        })) {
      warnings.push_back(printable(path_text(e.path)) +
                         " still contains re-exported …-synced-from-… buckets (leftover from "
                         "before #648)");
    }
  }
  if (std::any_of(facts.entries.begin(), facts.entries.end(), [](const StatusEntry& i) {
        // has_db must imply a db_path, as it does in run_status, because the path is used here
        // without a check of its own.
        return i.has_db && i.entry.db_path->filename() == "test.db";
      })) {
    warnings.push_back(
        "staging databases are still named test.db — leftover test scaffolding in a directory "
        "users are told to inspect");
  }
  return warnings;
}

// Returns an error only when the sync folder cannot be named or scanned; other failures are
// written into the text.
std::expected<std::string, SyncError> run_status(const client::ZvClient& client,
                                                 std::string_view host, std::uint16_t port,
                                                 std::string_view profile) {
  auto sync_dir = get_sync_dir();
  if (!sync_dir) return std::unexpected(sync_dir.error());

  bool reachable = false;
  // The client's own hostname serves until the server reports one.
  std::string hostname = client.hostname();
  std::optional<std::string> device_id;
  models::BucketMap buckets;
  bool buckets_read = false;
  if (auto info = client.get_info()) {
    reachable = true;
    hostname = info->hostname;
    device_id = info->device_id;
    // Kept apart from reachable: the server may answer the first call and fail this one, and an
    // empty map must not then pass for a server without buckets.
    if (auto got = client.get_buckets()) {
      buckets = std::move(*got);
      buckets_read = true;
    }
  }
  std::set<std::string> origins;
  collect_origins_from_ids(buckets, origins);
  collect_origins_from_data(buckets, origins);
  std::optional<models::DateTime> local_newest;
  for (const auto& [id, bucket] : buckets) {
    // last_updated stands in only when the metadata has no end; a bucket with neither does not
    // affect the newest time.
    std::optional<models::DateTime> own =
        bucket.metadata.end ? bucket.metadata.end : bucket.last_updated;
    if (own && (!local_newest || *own > *local_newest)) local_newest = own;
  }

  auto scanned = scan_sync_folder(*sync_dir, device_id);
  if (!scanned) return std::unexpected(scanned.error().message());
  StatusFacts facts;
  facts.origins = std::move(origins);
  facts.local_newest = local_newest;
  facts.hostname = hostname;
  // Stays unset after a failed read, which makes device_id_warnings skip its bucket checks instead
  // of comparing with an empty map.
  if (buckets_read) facts.local_buckets = buckets;
  std::vector<StatusEntry>& items = facts.entries;
  for (auto& entry : *scanned) {
    StatusEntry item;
    item.entry = std::move(entry);
    if (item.entry.db_path) {
      item.has_db = true;
      auto summary = read_db_summary(*item.entry.db_path);
      if (summary) {
        item.summary = std::move(*summary);
      } else {
        // The entry keeps has_db, so an unreadable database still counts for the layout and
        // repeated id warnings and gets an inspect line below.
        item.error = summary.error().text();
      }
    }
    items.push_back(std::move(item));
  }

  std::string out = "zv-sync status\n==============\n";
  out += "sync dir: " + printable(path_text(*sync_dir)) + "\n";
  out += "profile: " + std::string(profile) + "\n";
  out += "local hostname: " + printable(hostname) + "\n";
  out += device_id ? "device_id: " + printable(*device_id) + "\n"
                   : "device_id: (unknown — could not reach local server)\n";
  out += "server: " + printable(host) + ":" + std::to_string(port) + "  " +
         (reachable ? "reachable" : "UNREACHABLE") + "\n";

  // These refer into facts, so what the config section finds out reaches status_warnings without
  // being copied.
  bool& pull = facts.pull;
  std::string& config_text = facts.config_text;
  const std::string kDerived =
      " — config-derived; see 'Last pass' below for the mode actually used, which wins if --mode "
      "was passed explicitly\n";
  // There are four outcomes: no config folder, no file, a file that cannot be used, and a parsed
  // one. config_text is set for the second and the last only, because a missing file is a known
  // state with pull off, while a broken one leaves the setting unknown.
  if (auto dir = sync_config_dir(); !dir) {
    out += "daemon mode: (could not read zv-sync config: " + dir.error().text() + ")\n";
  } else {
    fs::path file = *dir / "config.toml";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
      config_text = path_text(file);
      out += "daemon mode: push (pull=false, config: " + config_text + " — not present, default)" +
             kDerived;
    } else {
      auto text = platform::read_text_file(file);
      // Invalid UTF-8 keeps its own message, while other read failures are reduced to the path.
      std::expected<SyncConfig, SyncError> config =
          text                          ? parse_sync_config(*text)
          : text.error().invalid_utf8() ? std::unexpected(text.error().text())
                                        : std::unexpected("could not read " + path_text(file));
      if (!config) {
        out += "daemon mode: (could not read zv-sync config: " + config.error().text() + ")\n";
      } else {
        pull = config->daemon.pull;
        config_text = path_text(file);
        out += std::string("daemon mode: ") + (pull ? "both" : "push") +
               " (pull=" + (pull ? "true" : "false") + ", config: " + config_text + ")" + kDerived;
      }
    }
  }
  out += "\n";

  // The outer result tells a failed read from a good one, and the optional inside tells whether a
  // report was stored at all.
  auto last = read_last_report();
  if (!last) {
    out += "Last pass: (could not read last-sync-report.json: " + printable(last.error().text()) +
           ")\n\n";
  } else if (!*last) {
    out += "Last pass: (none — no pass has been persisted yet)\n\n";
  } else {
    out += print_last_pass(**last) + "\n";
  }

  if (items.empty()) {
    out += "Entries: (none)\n";
  } else {
    out += "Entries:\n";
    for (const auto& item : items) {
      std::string line = format_folder_entry(item.entry);
      size_t nl = line.find('\n');
      if (nl == std::string::npos) {
        out += printable(line) + "\n";
      } else {
        out += printable(line.substr(0, nl)) + "\n" + printable(line.substr(nl + 1)) + "\n";
      }
      if (!item.has_db) continue;
      if (!item.summary) {
        out += "    inspect: " + printable(item.error) + "\n";
        continue;
      }
      const DbSummary& s = *item.summary;
      if (s.hostname) out += "    hostname (buckets): " + printable(*s.hostname) + "\n";
      out += "    buckets: " + std::to_string(s.bucket_count) +
             "  events: " + std::to_string(s.event_count) +
             "  newest: " + (s.newest_end ? status_time_text(*s.newest_end) : "-") + "\n";
      // Origins were stored sanitized, so the hostname has to be sanitized as well before it is
      // looked up.
      if (s.hostname) {
        out += std::string("    imported locally: ") +
               (facts.origins.contains(sanitize_hostname(*s.hostname)) ? "yes" : "no") + "\n";
      }
    }
  }
  out += "\n";

  const std::vector<std::string> warnings = status_warnings(facts);
  if (warnings.empty()) {
    out += "Warnings: none\n";
  } else {
    out += "Warnings:\n";
    for (const auto& w : warnings) out += "  ! " + w + "\n";
  }
  return out;
}

std::expected<void, SyncError> print_status(const client::ZvClient& client, std::string_view host,
                                            std::uint16_t port, std::string_view profile) {
  auto text = run_status(client, host, port, profile);
  if (!text) return std::unexpected(text.error());
  // The flush is part of the check, because fwrite may only fill the buffer and a failure then
  // shows when the data is really written.
  if (std::fwrite(text->data(), 1, text->size(), stdout) != text->size() ||
      std::fflush(stdout) != 0) {
    // Saved first, since the calls that follow may change errno. Clearing the stream's error state
    // keeps this failure from being seen again by later checks of standard output.
    const int error = errno;
    std::clearerr(stdout);
    return std::unexpected(std::string(std::strerror(error)) + " (os error " +
                           std::to_string(error) + ")");
  }
  return {};
}

}  // namespace zv::sync
