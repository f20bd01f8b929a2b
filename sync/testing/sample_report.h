// One sync report with every kind of peer outcome, a push and warnings, for the tests of the
// report's forms and of its file.
#pragma once

#include <optional>

#include "models/datetime.h"
#include "sync/sync_report.h"

namespace zv::sync::testing {

inline SyncReport sample_report(SyncMode mode) {
  auto at = [](int64_t unix_nanos) { return models::datetime_from_unix_nanos(unix_nanos); };
  SyncReport r;
  r.started = at(1'700'000'000'120'000'000);
  r.finished = at(1'700'000'001'000'000'000);
  r.mode = mode;
  r.peers.push_back({"dev1",
                     "laptop",
                     "/s/laptop/dev1/test.db",
                     PeerImported{},
                     {{"zv-watcher-window_laptop", 7, std::nullopt}, {"b", 3, at(5)}}});
  r.peers.push_back({"dev2", "desk", "/s/desk/dev2/x.db", PeerSkipped{"old"}, {}});
  r.peers.push_back({"dev3", "", "/s/p/dev3/y.db", PeerFailedOutcome{"boom \"q\""}, {}});
  r.pushed.push_back({"local", -5, at(1'700'000'000'120'500'000)});
  r.warnings = {"W1", "W2"};
  return r;
}

}  // namespace zv::sync::testing
