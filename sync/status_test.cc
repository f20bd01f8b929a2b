/*
 * Checks the text of a last-pass report and the gathering of origins from buckets, on values built
 * in memory. The same report is printed empty and again once peers, pushes and a warning were
 * added. Both origin collectors add to one set, so the expected names are the sum of the two.
 */
#include "sync/status.h"

#include <gtest/gtest.h>

namespace zv::sync {
namespace {

models::DateTime at(int64_t unix_nanos) { return models::datetime_from_unix_nanos(unix_nanos); }

TEST(Status, LastPassText) {
  SyncReport r;
  r.started = at(1'700'000'000'000'000'000);
  // 120 ms after the start: this fraction prints as three digits, while the whole second above
  // prints none.
  r.finished = at(1'700'000'000'120'000'000);
  r.mode = SyncMode::Pull;
  EXPECT_EQ(print_last_pass(r),
            "Last pass\n---------\n"
            "started:  2023-11-14T22:13:20+00:00\n"
            "finished: 2023-11-14T22:13:20.120+00:00\n"
            "mode:     pull\n"
            "peers:    0 imported, 0 skipped, 0 failed\n"
            "events:   0 pulled, 0 pushed (0 total)\n"
            "peers:    []\n");
  // Empty device and host names print as "?", and the counts of the buckets are summed: 7 + 3
  // gives +10 events.
  r.peers.push_back(
      {"", "", "/p", PeerImported{}, {{"a", 7, std::nullopt}, {"b", 3, std::nullopt}}});
  r.peers.push_back({"d2", "h2", "/p2", PeerSkipped{"old\x1b[2J"}, {}});
  r.peers.push_back({"d3", "h3", "/p3", PeerFailedOutcome{"boom"}, {}});
  // 1'000 ns is one microsecond, so the time prints with six digits.
  r.pushed.push_back({"mine", 4, at(1'000)});
  r.pushed.push_back({"other", 0, std::nullopt});
  r.warnings = {"W1"};
  EXPECT_EQ(print_last_pass(r).substr(print_last_pass(r).find("peers:    1")),
            "peers:    1 imported, 1 skipped, 1 failed\n"
            "events:   10 pulled, 4 pushed (14 total)\n"
            "peers:\n"
            "  ? / ?  imported  +10 events\n"
            "  h2 / d2  skipped  old\\u{1b}[2J\n"
            "  h3 / d3  failed  boom\n"
            "warnings:\n"
            "  ! W1\n"
            "pushed:\n"
            "  mine  +4 events  resumed 1970-01-01T00:00:00.000001+00:00\n"
            "  other  +0 events\n");
}

TEST(Status, ImportedOrigins) {
  models::BucketMap buckets;
  buckets["w-synced-from-Laptop"].id = "w-synced-from-Laptop";
  buckets["x-synced-from-"].id = "x-synced-from-";
  // The origin is what stands between the first two markers, here "a"; the id above has nothing
  // after its marker and adds none.
  buckets["y-synced-from-a-synced-from-b"].id = "y-synced-from-a-synced-from-b";
  buckets["z"].data = {{"$zv.sync.origin", "Desk"}};
  // An origin that is not a string is passed over.
  buckets["q"].data = {{"$zv.sync.origin", 5}};
  std::set<std::string> origins;
  collect_origins_from_ids(buckets, origins);
  collect_origins_from_data(buckets, origins);
  EXPECT_EQ(origins, (std::set<std::string>{"a", "desk", "laptop"}));
}

}  // namespace
}  // namespace zv::sync
