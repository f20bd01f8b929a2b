/*
 * Tells from bucket ids, host names and newest events when one device id serves two machines, or
 * when a peer's file is this device's own under an earlier id. The rules work on plain id and host
 * pairs made by file_buckets and keep no state. They compare host names after sanitizing both
 * sides, and those that judge buckets skip synced copies. The text functions take what the rules
 * found and decide nothing about the file themselves.
 */
#include "sync/device_ids.h"

#include <algorithm>

#include "models/json.h"
#include "sync/paths.h"
#include "sync/synced_bucket.h"

namespace zv::sync {

namespace {

// Shared by both shared-id warnings, so they give the same steps. It is a view, so each use
// converts it to std::string before joining it.
constexpr std::string_view kNewIdRemedy =
    "Give one of them a new device id: stop its zv-desktop, delete the file device_id in its "
    "zv-server-core data folder, and start it again.";

// Leaves synced copies out, so a warning names just the buckets the rules judged: w_alpha next to
// x-synced-from-b lists w_alpha alone.
std::string id_list(const std::vector<FileBucket>& buckets) {
  std::vector<std::string> ids;
  for (const auto& b : buckets) {
    if (!is_synced_copy(b.id)) ids.push_back(b.id);
  }
  return debug_list(ids);
}

}  // namespace

// Keeps synced copies in the result; each rule filters them for itself.
std::vector<FileBucket> file_buckets(const models::BucketMap& buckets) {
  std::vector<FileBucket> out;
  out.reserve(buckets.size());
  for (const auto& [id, bucket] : buckets) out.push_back({id, bucket.hostname});
  return out;
}

// The device id must match exactly, while the host is compared sanitized. With id d on host alpha,
// a listing of alpha/d, beta/d and beta/e yields beta/d alone.
std::vector<RemoteDb> own_id_of_other_hosts(const std::vector<RemoteDb>& listed,
                                            std::string_view own_device_id,
                                            std::string_view this_host) {
  const std::string host = sanitize_hostname(this_host);
  std::vector<RemoteDb> found;
  for (const auto& db : listed) {
    if (db.device_id == own_device_id && sanitize_hostname(db.hostname) != host) {
      found.push_back(db);
    }
  }
  return found;
}

std::vector<FileBucket> buckets_of_other_hosts(const std::vector<FileBucket>& own_file,
                                               const models::BucketMap& local,
                                               std::string_view this_host) {
  const std::string host = sanitize_hostname(this_host);
  std::vector<FileBucket> found;
  for (const auto& b : own_file) {
    // Looking in `local` before comparing hosts keeps data imported from another host, and still
    // held here, out of the result.
    if (is_synced_copy(b.id) || local.contains(b.id)) continue;
    // A bucket of this host that was deleted here is not reported. One of another host that was
    // deleted here is, which is why the warning text allows for that case.
    if (sanitize_hostname(b.hostname) != host) found.push_back(b);
  }
  return found;
}

bool holds_own_buckets(const std::vector<FileBucket>& file, const models::BucketMap& local) {
  // Stays false for an empty file or one of synced copies alone; without it such a file would pass
  // as this device's own.
  bool any = false;
  for (const auto& b : file) {
    if (is_synced_copy(b.id)) continue;
    auto found = local.find(b.id);
    // One bucket that is missing here, or has the same id under another host, settles the answer
    // for the whole file.
    if (found == local.end() ||
        sanitize_hostname(found->second.hostname) != sanitize_hostname(b.hostname)) {
      return false;
    }
    any = true;
  }
  return any;
}

// With no bucket to check the result is true, so it says nothing about whose file this is;
// holds_own_buckets answers that.
bool newest_events_are_here(const AccessMethod& file, const AccessMethod& local,
                            const std::vector<FileBucket>& buckets) {
  for (const auto& b : buckets) {
    if (is_synced_copy(b.id)) continue;
    auto newest = file.get_events(b.id, std::nullopt, std::nullopt, 1);
    // A failed read must not pass for "already here", since that answer is the ground for leaving
    // the file unpulled.
    if (!newest) return false;
    // An empty bucket holds nothing this device could lack.
    if (newest->empty()) continue;
    const models::Event& theirs = newest->front();
    // The range is the single instant at which their event starts, without a limit, because
    // several local events may touch it. The start is compared again below, as an event that
    // merely spans the instant is no match.
    auto ours = local.get_events(b.id, theirs.timestamp, theirs.timestamp, std::nullopt);
    if (!ours) return false;
    const bool here = std::any_of(ours->begin(), ours->end(), [&](const models::Event& e) {
      // A local event may have grown since the file was written: 10 s here covers 8 s there, but 5
      // s here does not.
      return e.timestamp == theirs.timestamp && !(e.duration < theirs.duration) &&
             models::json_equals(e.data, theirs.data);
    });
    if (!here) return false;
  }
  return true;
}

std::string own_id_of_other_host_warning(const RemoteDb& db) {
  return "This device's id " + db.device_id + " is also used by host '" + db.hostname + "' (" +
         path_text(db.path) +
         "): two machines share one device id (a cloned disk?), so neither pulls the other's "
         "data. " +
         std::string(kNewIdRemedy);
}

// One text per database found, in listing order; empty when no other host uses the id.
std::vector<std::string> own_id_of_other_hosts_warnings(const std::vector<RemoteDb>& listed,
                                                        std::string_view own_device_id,
                                                        std::string_view this_host) {
  std::vector<std::string> warnings;
  for (const auto& db : own_id_of_other_hosts(listed, own_device_id, this_host)) {
    warnings.push_back(own_id_of_other_host_warning(db));
  }
  return warnings;
}

// Expects a non-empty `foreign`, as the text claims a finding whatever the list holds.
std::string buckets_of_other_hosts_warning(const std::filesystem::path& own_file,
                                           std::string_view own_device_id,
                                           const std::vector<FileBucket>& foreign) {
  std::vector<std::string> named;
  for (const auto& b : foreign) named.push_back(b.id + " (host " + b.hostname + ")");
  return "This device's file " + path_text(own_file) +
         " holds buckets of another host that this device does not have: " + debug_list(named) +
         ". Unless they were deleted here, another machine uses this device's id " +
         std::string(own_device_id) +
         " (a cloned disk?) and writes the same file, so neither pulls the other's data. " +
         std::string(kNewIdRemedy);
}

std::string own_earlier_file_warning(const RemoteDb& db, const std::vector<FileBucket>& buckets,
                                     bool pulled) {
  const std::string head = "The file " + path_text(db.path) + " (device_id " + db.device_id +
                           ") holds this device's own buckets " + id_list(buckets);
  // Not pulled means the newest events were found here, so the text can state whose file it is.
  // When pulled, a second machine of the same name would look alike, so the other text leaves both
  // open.
  if (!pulled) {
    return head +
           " and their newest events are already here: it is this device's own earlier file "
           "under another device id and is not pulled. Once no machine uses that id any more, "
           "remove it from the sync folder.";
  }
  return head +
         ": this device's own earlier file under another device id, or a machine of the same name "
         "with the same buckets. It holds events this device lacks and is pulled as another "
         "device's.";
}

// Phrased as a question because the events were not compared: bucket ids and host names alone
// cannot tell an old file from one that still holds news.
std::string own_earlier_file_status_warning(const std::filesystem::path& path,
                                            std::string_view device_id,
                                            const std::vector<FileBucket>& buckets) {
  return "The file " + path_text(path) + " (device_id " + std::string(device_id) +
         ") holds this device's own buckets " + id_list(buckets) +
         ": this device's own earlier file under another device id? A pass pulls it only while "
         "it holds events this device lacks; once no machine uses that id any more, remove it "
         "from the sync folder.";
}

std::string own_earlier_file_reason(std::string_view device_id) {
  return "this device's own earlier file (device_id " + std::string(device_id) +
         "): its newest events are already here";
}

}  // namespace zv::sync
