// Which composite index a ranged event query walks.
#pragma once

#include <cstdint>

#include "models/bucket.h"

namespace zv::datastore {

// True when the query [s, e] (nanoseconds) should use the index led by endtime: no limit is
// given, the bucket's bounds are known, and the part of the bucket's span after the range start
// is less than a quarter of the part before the range end, i.e. the range sits near the bucket's
// end. Queries with a limit always walk the index led by starttime.
bool use_endtime_index(const models::Bucket& bucket, int64_t s, int64_t e, bool limit_given);

}  // namespace zv::datastore
