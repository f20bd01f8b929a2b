// Device ids that are not one per device, as the sync folder shows them. A cloned disk gives two
// machines one device id: each excludes the other's file as its own, so neither pulls the other's
// data, and both may write one file. A device whose id changed finds its own earlier file under
// the old id and would pull its own history back as another device's. These rules find both from
// folder names, bucket ids and host names; the texts name the files and what to do.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "models/bucket.h"
#include "sync/access_method.h"
#include "sync/remote_db.h"

namespace zv::sync {

// One bucket of a database file: its id and its host name.
struct FileBucket {
  std::string id;
  std::string hostname;

  friend bool operator==(const FileBucket&, const FileBucket&) = default;
};

std::vector<FileBucket> file_buckets(const models::BucketMap& buckets);

// The 3-level databases of this device's id that lie in the folder of another host: another
// machine publishes under this device's id. Host names compare sanitized.
std::vector<RemoteDb> own_id_of_other_hosts(const std::vector<RemoteDb>& listed,
                                            std::string_view own_device_id,
                                            std::string_view this_host);

// The buckets of this device's own file that another machine wrote there: no synced copy, of a
// host other than this one, and not a bucket of this device's server.
std::vector<FileBucket> buckets_of_other_hosts(const std::vector<FileBucket>& own_file,
                                               const models::BucketMap& local,
                                               std::string_view this_host);

// True when a peer's file holds this device's own buckets: it has a bucket that is no synced copy,
// and each such bucket has one of the same id and host name (sanitized) on this device's server.
bool holds_own_buckets(const std::vector<FileBucket>& file, const models::BucketMap& local);

// True when the newest event of each bucket of `file` that is no synced copy is in the bucket of
// the same id of `local` (same start and data, as long or longer there): nothing `file` holds is
// newer than what this device has. A failed read counts as false.
bool newest_events_are_here(const AccessMethod& file, const AccessMethod& local,
                            const std::vector<FileBucket>& buckets);

// The warnings, each naming the file.
std::string own_id_of_other_host_warning(const RemoteDb& db);
// own_id_of_other_host_warning of each of own_id_of_other_hosts.
std::vector<std::string> own_id_of_other_hosts_warnings(const std::vector<RemoteDb>& listed,
                                                        std::string_view own_device_id,
                                                        std::string_view this_host);
std::string buckets_of_other_hosts_warning(const std::filesystem::path& own_file,
                                           std::string_view own_device_id,
                                           const std::vector<FileBucket>& foreign);
// `pulled`: the file holds events this device lacks and is pulled; otherwise it is not.
std::string own_earlier_file_warning(const RemoteDb& db, const std::vector<FileBucket>& buckets,
                                     bool pulled);
// What status says of such a file, which it does not read beyond its buckets.
std::string own_earlier_file_status_warning(const std::filesystem::path& path,
                                            std::string_view device_id,
                                            const std::vector<FileBucket>& buckets);

// The reason a pass gives for not pulling this device's own earlier file.
std::string own_earlier_file_reason(std::string_view device_id);

}  // namespace zv::sync
