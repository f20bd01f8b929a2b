// The built-in functions of the query language: the only way a query reads the event store and
// applies the event transforms. fill_builtins binds all 22 of them, under their names, as Function
// values in an environment; print, sum_durations and contains take borrowed arguments, the others
// own theirs. Each checks its argument count, reads its arguments first to last and returns the
// first error unchanged.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "models/bucket.h"
#include "models/timeinterval.h"
#include "query/datatype.h"
#include "query/query_error.h"

namespace zv::query {

// Binds the 22 built-ins, each replacing an entry of the same name.
void fill_builtins(Environment& env);

// The period named by the variable TIMEINTERVAL, read afresh at every call.
std::expected<models::TimeInterval, QueryError> get_time_interval(const Environment& env);

// The bucket find_bucket answers: one whose id begins with `filter` (bytes compared) and, when
// `hostname` is given, whose hostname equals it. An exact id wins at once; otherwise the first
// candidate in the map's order. Nothing when no bucket qualifies.
std::optional<std::string> find_bucket_id(const std::string& filter,
                                          const std::optional<std::string>& hostname,
                                          const models::BucketMap& buckets);

}  // namespace zv::query
