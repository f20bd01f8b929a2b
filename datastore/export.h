// The streamed export: the buckets of a store, one or all, with all their events, written as one
// compact JSON document {"buckets":{ID:{...,"events":[...]},...}} into a byte sink. Each bucket's
// events come from one query stepped row by row and are written as they are read, so memory use
// does not grow with the number of events.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "datastore/datastore_error.h"
#include "datastore/datastore_instance.h"
#include "datastore/sqlite.h"

namespace zv::datastore {

// Where the export goes. `write` takes all of `bytes` or fails with `InternalError` and a
// description of the error.
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  virtual std::expected<void, DatastoreError> write(std::string_view bytes) = 0;
};

// Writes the export document of the bucket `bucket_id`, or of every bucket when none is given.
// An unknown id is `NoSuchBucket` and nothing is written; a failing write or query is
// `InternalError` "Failed to write export: ..." and what was written stays in the sink. A stored
// event that cannot be read is skipped with a warning.
std::expected<void, DatastoreError> write_buckets_export(
    const DatastoreInstance& instance, SqliteConnection& conn,
    const std::optional<std::string>& bucket_id, ExportSink& sink);

}  // namespace zv::datastore
