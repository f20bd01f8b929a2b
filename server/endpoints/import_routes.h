// The import, POST "/api/0/import" (JSON body or multipart form with the field `buckets`): each
// bucket of an export document that does not exist is created with its events; one that exists
// is merged, gaining the document's events that it does not already hold (same timestamp,
// duration to the nanosecond and data; a stored event also matches with its duration as this
// server's export reads back). Events go to the store without their ids, so an import
// never replaces a stored event. A bucket entry without an id is imported under its map key.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "datastore/datastore.h"
#include "http/router.h"
#include "models/bucket.h"
#include "server/endpoints/error_answers.h"
#include "server/endpoints/state.h"

namespace zv::server::endpoints {

// What makes two events the same for the merge; the id takes no part.
struct EventDedupKey {
  models::DateTime timestamp;
  std::int64_t duration_nanos = 0;
  std::string data;  // compact JSON, keys sorted
  bool operator==(const EventDedupKey&) const = default;
};

std::expected<EventDedupKey, HttpErrorJson> event_dedup_key(const models::Event& event);

std::expected<void, HttpErrorJson> import_buckets(const datastore::Datastore& datastore,
                                                  models::BucketsExport document);

std::vector<http::Route> import_routes(std::shared_ptr<const ServerState> state);

}  // namespace zv::server::endpoints
