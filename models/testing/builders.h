// Event and bucket records for tests, built in one place so that every folder's tests make them
// alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/bucket.h"
#include "models/datetime.h"
#include "models/duration.h"
#include "models/event.h"
#include "models/json.h"

namespace zv::models::testing {

// An event from `start` lasting `duration`, with `data` and, when given, `id`.
inline Event event_at(DateTime start, Duration duration, Json data = Json::object(),
                      std::optional<int64_t> id = std::nullopt) {
  Event e;
  e.id = id;
  e.timestamp = start;
  e.duration = duration;
  e.data = std::move(data);
  return e;
}

// The instant the second-offset events count from: 1,700,000,000 s after the epoch
// (2023-11-14T22:13:20Z).
inline constexpr int64_t kBaseUnixSeconds = 1'700'000'000;

// An event `start_s` seconds after kBaseUnixSeconds, lasting `duration_s` seconds.
inline Event event_at(int64_t start_s, int64_t duration_s, Json data) {
  return event_at(datetime_from_unix_nanos((kBaseUnixSeconds + start_s) * kNanosPerSecond),
                  duration_from_secs(duration_s), std::move(data));
}

// A bucket record with the fields given; `created` none leaves the store to stamp it.
inline Bucket bucket_record(std::string id, std::string type, std::string client,
                            std::string hostname, std::optional<DateTime> created = std::nullopt,
                            Json data = Json::object()) {
  Bucket b;
  b.id = std::move(id);
  b.type = std::move(type);
  b.client = std::move(client);
  b.hostname = std::move(hostname);
  b.created = created;
  b.data = std::move(data);
  return b;
}

}  // namespace zv::models::testing
