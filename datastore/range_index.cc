/*
 * Weighs how much of a bucket lies after the range start against how much lies before its end.
 */
#include "datastore/range_index.h"

#include <algorithm>

#include "datastore/time_encoding.h"

namespace zv::datastore {

bool use_endtime_index(const models::Bucket& bucket, int64_t s, int64_t e, bool limit_given) {
  if (limit_given || !bucket.metadata.start || !bucket.metadata.end) return false;
  auto bs = datetime_to_nanos(*bucket.metadata.start);
  auto be = datetime_to_nanos(*bucket.metadata.end);
  if (!bs || !be) return false;
  // Wider than 64 bits, so no difference overflows.
  __int128 after = static_cast<__int128>(*be) - std::max<__int128>(s, *bs);
  if (after < 0) after = 0;
  __int128 before = std::min<__int128>(*be, e) - static_cast<__int128>(*bs);
  // With bucket 0 to 100, start 90 gives 40 < 100, true; start 75 gives 100 < 100, false.
  return 4 * after < before;
}

}  // namespace zv::datastore
