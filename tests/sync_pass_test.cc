// One sync pass against the real zv-desktop --daemon: peers' database files in a temporary sync
// folder are pulled into the server, the server's buckets pushed into this device's staging file.
// Covers the destination names, resuming, the boundary and reconciliation rules, pages (pulled and
// pushed), one instant holding more than a page, whole-peer failures, and a pass killed halfway.
#include "sync/sync_pass.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/zv_client.h"
#include "datastore/datastore.h"
#include "models/testing/builders.h"
#include "platform/env.h"
#include "sync/client_access.h"
#include "sync/datastore_access.h"
#include "sync/list_command.h"
#include "sync/sync_databases.h"
#include "sync/testing/test_log.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using models::Json;

using models::testing::event_at;

// Event i starts at from + 2 * i and lasts 1, so neighbours never touch: series(3) starts at 0, 2
// and 4. The data counter restarts at 0 on each call, whatever `from` is.
std::vector<models::Event> series(int n, int64_t from = 0) {
  std::vector<models::Event> events;
  for (int i = 0; i < n; ++i) events.push_back(event_at(from + 2 * i, 1, {{"i", i}}));
  return events;
}

// The host name is what the tests vary: its sanitized form becomes the suffix of a pulled bucket's
// id. `data` matters where a test plants a "$zv.sync.origin" of its own.
models::Bucket bucket(const std::string& id, const std::string& hostname,
                      Json data = Json::object()) {
  return models::testing::bucket_record(id, "currentwindow", "zv-test", hostname,
                                        models::datetime_from_civil(2024, 5, 1), std::move(data));
}

// A peer's database file in the 2-level layout of the sync folder, written and closed by `fill`.
class PeerFile {
 public:
  // Creates the device folder but no database; the file appears with the first write(). Two
  // PeerFiles with one device id name the same file.
  PeerFile(const fs::path& sync_dir, const std::string& device_id)
      : path_(sync_dir / device_id / "test.db") {
    fs::create_directories(path_.parent_path());
  }
  // Opens whatever file is already there, so repeated calls add to the same peer. A test that
  // wants a fresh peer removes the file first.
  template <class Fill>
  void write(Fill fill) {
    auto store = datastore::new_datastore(path_.string(), false).value();
    fill(store);
    (void)store.close();
    // SQLite may keep recent writes in the -wal file beside the database until the last connection
    // has closed. Waiting for it to go, at most 500 * 10 ms = 5 s, leaves a single complete file,
    // which a test may then read or remove on its own.
    for (int i = 0; i < 500 && fs::exists(path_.string() + "-wal"); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  // Reads the peer through the read-only open, with no range or limit, to give the expected side
  // of comparisons with server_events().
  std::vector<std::string> events(const std::string& bucket_id) const {
    auto store = sync::new_read_only(path_.string());
    EXPECT_TRUE(store.has_value());
    auto all = store->get_events_unclipped(bucket_id, {}, {}, {});
    EXPECT_TRUE(all.has_value());
    (void)store->close();
    return event_texts(*all);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs the pass inside the test process against a daemon started anew for each test, so the server
// begins without the buckets of earlier tests. Peers are written straight into sync_dir_ as files,
// results are read back through client_, and pushes are checked in the staging file.
class SyncPass : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pass runs in this process, so its cache directory has to be redirected here as well;
    // home_.environment() reaches only the child processes.
    zv::platform::set_env("XDG_CACHE_HOME", home_.cache().c_str());
    port_ = free_port();
    daemon_.emplace(program_path("zv-desktop"),
                    std::vector<std::string>{"--daemon", "--port", std::to_string(port_)},
                    home_.environment(), home_.root());
    // The daemon needs time to open its port, so nothing may talk to it before this answers. A
    // failed assertion here makes gtest skip the test body but still run TearDown.
    ASSERT_TRUE(wait_for_http(port_, "/api/0/info", 20s)) << daemon_->err();
    auto made = client::ZvClient::create("127.0.0.1", port_, "zv-sync", std::nullopt);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    client_.emplace(std::move(*made));
    sync_dir_ = home_.root() / "ZorvekSync";
  }
  void TearDown() override {
    client_.reset();
    // The comma keeps both calls under the `if`: the daemon is asked to end and then given up to
    // 10 s to do so before home_ is removed.
    if (daemon_) daemon_->signal(SIGTERM), daemon_->wait(10s);
  }

  std::expected<sync::SyncReport, sync::SyncError> pass(sync::SyncMode mode, sync::SyncSpec plan) {
    // A test may leave the path empty and set only what it cares about, such as the start date;
    // the fixture's folder is filled in here.
    if (plan.path.empty()) plan.path = sync_dir_;
    ::testing::internal::CaptureStdout();
    // Standard output is captured around the call because gtest allows one capture at a time: each
    // start needs its matching GetCapturedStdout before the next pass. The callback only counts,
    // so tests can tell whether a report was handed over.
    auto report =
        sync::sync_run(*client_, plan, mode, [&](const sync::SyncReport&) { ++reports_written_; });
    ::testing::internal::GetCapturedStdout();
    return report;
  }
  std::expected<sync::SyncReport, sync::SyncError> pull(sync::SyncSpec plan = {}) {
    return pass(sync::SyncMode::Pull, std::move(plan));
  }
  // Pushes every server bucket; the events each pushed bucket gained.
  std::vector<int64_t> push() {
    // The vector has one entry per bucket in the report, zeros included, so its length also tells
    // how many buckets were pushed. A failed push records a failure and gives an empty vector.
    auto report = pass(sync::SyncMode::Push, {});
    EXPECT_TRUE(report.has_value()) << report.error();
    std::vector<int64_t> added;
    if (report) {
      for (const auto& b : report->pushed) added.push_back(b.events_new);
    }
    return added;
  }
  // This device's staging file, which a push writes.
  fs::path staging() {
    auto info = client_->get_info();
    EXPECT_TRUE(info.has_value());
    return sync_dir_ / (info ? info->device_id : "") / "test.db";
  }
  std::vector<std::string> server_events(const std::string& id) {
    auto all = client_->get_events(id, {}, {}, {});
    EXPECT_TRUE(all.has_value()) << id;
    return all ? event_texts(*all) : std::vector<std::string>{};
  }
  // Looks a bucket up by its destination id, such as "w-synced-from-laptop_work", not by its name
  // in the peer. A bucket missing from the report gives -1, which cannot be mistaken for the 0 of
  // a bucket with nothing new.
  int64_t new_events(const sync::SyncReport& report, const std::string& id) {
    for (const auto& peer : report.peers) {
      for (const auto& b : peer.buckets) {
        if (b.bucket_id == id) return b.events_new;
      }
    }
    ADD_FAILURE() << "no report for " << id;
    return -1;
  }

  // Declared before daemon_ and client_, and so destroyed after them: the home directory outlives
  // the processes and connections that use it.
  TempHome home_;
  uint16_t port_ = 0;
  std::optional<Process> daemon_;
  std::optional<client::ZvClient> client_;
  fs::path sync_dir_;
  int reports_written_ = 0;
};

TEST_F(SyncPass, PullsResumesReconcilesAndPages) {
  PeerFile peer(sync_dir_, "peer-device");
  peer.write([](const datastore::Datastore& s) {
    ASSERT_TRUE(s.create_bucket(bucket("w", "Laptop (Work)")).has_value());
    ASSERT_TRUE(s.insert_events("w", series(3)).has_value());
    ASSERT_TRUE(s.create_bucket(bucket("big", "laptop")).has_value());
    // Enough for several pages, since 5'013 events are already more than one.
    ASSERT_TRUE(s.insert_events("big", series(12'000)).has_value());
    ASSERT_TRUE(s.create_bucket(bucket("instant", "laptop")).has_value());
    std::vector<models::Event> same;
    // All 6000 events start at 100, with durations cycling through 1 to 5, so a page must end
    // among events that their start cannot tell apart. The counter in the data keeps them
    // distinct. With the four later events from 300 on, the bucket holds 6004.
    for (int i = 0; i < 6000; ++i) same.push_back(event_at(100, 1 + i % 5, {{"i", i}}));
    ASSERT_TRUE(s.insert_events("instant", same).has_value());
    ASSERT_TRUE(s.insert_events("instant", series(4, 300)).has_value());
    // Already a pulled copy, by its name. Pulling it again would chain suffixes as devices pass
    // each other's copies around; the check for the doubled suffix below guards against that.
    ASSERT_TRUE(s.create_bucket(bucket("w-synced-from-other", "other")).has_value());
  });

  // Empty destinations: everything arrives, under sanitised names with the origin kept.
  auto first = pull();
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->peers.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<sync::PeerImported>(first->peers[0].outcome));
  EXPECT_EQ(new_events(*first, "w-synced-from-laptop_work"), 3);
  EXPECT_EQ(new_events(*first, "big-synced-from-laptop"), 12'000);
  EXPECT_EQ(new_events(*first, "instant-synced-from-laptop"), 6004);
  auto w = client_->get_bucket("w-synced-from-laptop_work");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->hostname, "laptop_work");
  EXPECT_EQ(w->data.value("$zv.sync.origin", ""), "Laptop (Work)");
  EXPECT_FALSE(client_->get_bucket("w-synced-from-other-synced-from-other").has_value());
  for (const char* id : {"w", "big", "instant"}) {
    // The std::string makes this a comparison of text, not of pointers. Only "w" came from the
    // host "Laptop (Work)" and so has the longer suffix.
    EXPECT_EQ(server_events(std::string(id) + (id == std::string("w") ? "-synced-from-laptop_work"
                                                                      : "-synced-from-laptop")),
              peer.events(id))
        << id;
  }

  // Nothing new.
  auto second = pull();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(new_events(*second, "w-synced-from-laptop_work"), 0);
  EXPECT_EQ(new_events(*second, "big-synced-from-laptop"), 0);

  // The newest event grew and an older one was edited in the peer.
  peer.write([](const datastore::Datastore& s) {
    // Same start and data as the newest event of series(3), which ran from 4 to 5, so the
    // heartbeat merges into it and it now ends at 13. No fourth event is added.
    ASSERT_TRUE(s.heartbeat("w", event_at(4, 9, {{"i", 2}}), 0).has_value());
    auto all = *s.get_events("w", {}, {}, {});
    // Deleting the oldest event and inserting another at the same start stands for an edit. It
    // lies before the point where a pull that looked only at the newest event would resume.
    ASSERT_TRUE(s.delete_events_by_id("w", {*all.back().id}).has_value());
    ASSERT_TRUE(s.insert_events("w", {event_at(0, 1, {{"i", "edited"}})}).has_value());
  });
  auto third = pull();
  ASSERT_TRUE(third.has_value()) << third.error();
  // events_new counts growth, not changes: one event got longer and one was replaced, so the
  // bucket still has three. Only the comparison of contents below shows that both changes arrived.
  EXPECT_EQ(new_events(*third, "w-synced-from-laptop_work"), 0);
  EXPECT_EQ(server_events("w-synced-from-laptop_work"), peer.events("w"));
}

TEST_F(SyncPass, StartDateNamesAndFailures) {
  // Two copies of "x" under the earlier naming rule claim the same origin.
  for (const char* id : {"x-synced-from-MY PC", "x-synced-from-My_pc"}) {
    // "x-synced-from-" has 14 characters, so substr(14) leaves "MY PC" and "My_pc" as the origins.
    // Both sanitize to "my_pc", as does the peer's "my pc", which leaves two equally good
    // destinations for "x".
    ASSERT_TRUE(
        client_->create_bucket(bucket(id, "h", {{"$zv.sync.origin", std::string(id).substr(14)}}))
            .has_value());
  }
  PeerFile peer(sync_dir_, "peer-device");
  peer.write([](const datastore::Datastore& s) {
    ASSERT_TRUE(s.create_bucket(bucket("x", "my pc")).has_value());
    ASSERT_TRUE(s.insert_events("x", series(2)).has_value());
    ASSERT_TRUE(s.create_bucket(bucket("dated", "laptop")).has_value());
    ASSERT_TRUE(s.insert_events("dated", series(5)).has_value());
  });
  sync::SyncSpec plan;
  // Falls exactly on the end of the third event, which runs from 4 to 5.
  plan.start = event_at(5, 0, {}).timestamp;
  sync::testing::TestLog log;
  auto report = pull(plan);
  EXPECT_TRUE(log.contains(
      "Cannot resolve destination for 'x': 2 pre-#697 buckets share sanitized origin 'my_pc': "))
      << log.text();
  ASSERT_TRUE(report.has_value()) << report.error();
  // "x" is skipped without failing its peer, so the report holds "dated" alone.
  ASSERT_EQ(report->peers[0].buckets.size(), 1u);
  EXPECT_EQ(report->peers[0].buckets[0].bucket_id, "dated-synced-from-laptop");
  // Of the starts 0, 2, 4, 6 and 8, only 6 and 8 lie after the start date 5. The third is the
  // event from 4 to 5, which touches it: the start date selects by overlap, not by start.
  EXPECT_EQ(report->peers[0].buckets[0].events_new, 3);
  EXPECT_EQ(report->peers[0].buckets[0].resumed_at, plan.start);
  EXPECT_FALSE(client_->get_bucket("x-synced-from-my_pc").has_value()) << "nothing is created";

  // Every bucket of the only peer fails: the peer fails, and with it the pass.
  PeerFile bad(sync_dir_, "peer-device");
  // `bad` shares its path with `peer`. Without the removal the new buckets would join "x" and
  // "dated" in the old file, "dated" would still succeed, and the peer would not fail as a whole.
  fs::remove(bad.path());
  bad.write([](const datastore::Datastore& s) {
    // Neither host name has a character that survives sanitizing, so both end as the unknown
    // sentinel.
    ASSERT_TRUE(s.create_bucket(bucket("a", "!!!")).has_value());
    ASSERT_TRUE(s.create_bucket(bucket("b", "   ")).has_value());
  });
  auto failed = pull();
  ASSERT_FALSE(failed.has_value());
  // The start and the end of the message are checked apart, which leaves out the bucket's name:
  // which of "a" and "b" fails last is not part of the test.
  EXPECT_TRUE(failed.error().text().starts_with(
      "all 1 peers failed; last error: all 2 buckets failed; last error: Bucket '"))
      << failed.error();
  EXPECT_TRUE(failed.error().text().ends_with(
      "' hostname sanitizes to the unknown sentinel; refusing to sync it without provenance"));
  // Two pulls have run, the first successful, yet the callback was called once.
  // PeersThatCannotOpenFailThePassAndAreNotListed sees the same count after a single failed pass.
  EXPECT_EQ(reports_written_, 1);
}

TEST_F(SyncPass, PushWritesTheStagingDatabaseAndClosesIt) {
  // The host name needs sanitizing and the data carries an origin, so the copy shows both changes
  // a push makes: "My.PC" becomes "my_pc" and the origin key is dropped.
  ASSERT_TRUE(
      client_->create_bucket(bucket("local", "My.PC", {{"$zv.sync.origin", "x"}})).has_value());
  ASSERT_TRUE(client_->insert_events("local", series(7)).has_value());
  EXPECT_EQ(push(), std::vector<int64_t>{7});
  auto store = sync::new_read_only(staging().string());
  ASSERT_TRUE(store.has_value()) << "the staging file is complete once the pass returns";
  auto copy = store->get_bucket("local");
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->hostname, "my_pc");
  EXPECT_FALSE(copy->data.contains("$zv.sync.origin"));
  EXPECT_EQ(event_texts(*store->get_events_unclipped("local", {}, {}, {})), server_events("local"));
  (void)store->close();
}

// Three pages read from the server: every page end falls inside overlapping events, which
// arrive whole, once each.
// Pushes and pulls repeated after changes at the resume point: the copy holds every event once, in
// its latest version, and passes with nothing new add nothing.
TEST_F(SyncPass, RepeatedPassesKeepOneLatestCopyOfEveryEvent) {
  // Pushed: more than a page of events sharing the newest start.
  ASSERT_TRUE(client_->create_bucket(bucket("crowd", "h")).has_value());
  std::vector<models::Event> same;
  // With series(10) before them, at 0 to 18, these events all share the newest start, 100. Each
  // later push resumes inside this crowd and must neither skip nor repeat part of it.
  for (int i = 0; i < 5'013; ++i) same.push_back(event_at(100, 1 + i % 3, {{"i", i}}));
  ASSERT_TRUE(client_->insert_events("crowd", series(10)).has_value());
  ASSERT_TRUE(client_->insert_events("crowd", same).has_value());
  // Pushed: a newest event that grows by heartbeats.
  ASSERT_TRUE(client_->create_bucket(bucket("grows", "h")).has_value());
  // The first heartbeat into an empty bucket simply becomes its event, here from 0 to 190.
  ASSERT_TRUE(client_->heartbeat("grows", event_at(0, 190, {{"a", 1}}), 0).has_value());
  // Round 0 copies everything, round 1 carries the changes made after round 0, and round 2 has
  // nothing left to do.
  for (int round = 0; round < 3; ++round) {
    auto added = push();
    auto store = sync::new_read_only(staging().string());
    ASSERT_TRUE(store.has_value());
    for (const char* id : {"crowd", "grows"}) {
      EXPECT_EQ(event_texts(*store->get_events_unclipped(id, {}, {}, {})), server_events(id))
          << id << " after push " << round;
    }
    (void)store->close();
    if (round == 0) {
      // The event already pushed as 0 to 190 becomes 0 to 220, and the copy must take the longer
      // version in place of the shorter. The 5'100 events that follow start at 1'000, so by the
      // next push the grown event is no longer the newest in its bucket.
      ASSERT_TRUE(client_->heartbeat("grows", event_at(0, 220, {{"a", 1}}), 0).has_value());
      ASSERT_TRUE(client_->insert_events("grows", series(5'100, 1'000)).has_value());
    }
    if (round == 2) {
      EXPECT_EQ(added, (std::vector<int64_t>{0, 0}));
    }
  }

  // Pulled: a zero-duration newest event edited after a pass.
  PeerFile peer(sync_dir_, "peer-device");
  // Rebuilds the peer from nothing, so the two versions differ only in the title of the event at
  // 50. Its start and its zero duration stay the same, which leaves the data as the only sign of
  // the edit.
  auto fill = [&](Json newest) {
    fs::remove(peer.path());
    peer.write([&](const datastore::Datastore& s) {
      ASSERT_TRUE(s.create_bucket(bucket("z", "laptop")).has_value());
      ASSERT_TRUE(s.insert_events("z", series(3)).has_value());
      ASSERT_TRUE(s.insert_events("z", {event_at(50, 0, std::move(newest))}).has_value());
    });
  };
  fill({{"title", "old"}});
  ASSERT_TRUE(pull().has_value());
  fill({{"title", "new"}});
  auto again = pull();
  ASSERT_TRUE(again.has_value()) << again.error();
  // Had the old title stayed beside the new one, the server would hold five events against the
  // peer's four.
  EXPECT_EQ(server_events("z-synced-from-laptop"), peer.events("z"));
}

// A peer bucket without provenance fails alone; the peer's other buckets are pulled.
TEST_F(SyncPass, ABucketWithoutProvenanceFailsAlone) {
  PeerFile peer(sync_dir_, "peer-device");
  peer.write([](const datastore::Datastore& s) {
    ASSERT_TRUE(s.create_bucket(bucket("lost", "unknown")).has_value());
    ASSERT_TRUE(s.insert_events("lost", series(2)).has_value());
    ASSERT_TRUE(s.create_bucket(bucket("kept", "laptop")).has_value());
    ASSERT_TRUE(s.insert_events("kept", series(4)).has_value());
  });
  sync::testing::TestLog log;
  auto report = pull();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(new_events(*report, "kept-synced-from-laptop"), 4);
  EXPECT_TRUE(
      log.contains(" ! Skipping bucket 'lost': Bucket 'lost' has an unknown hostname/"
                   "device ID and there is no source device ID to substitute"))
      << log.text();

  // Pushed, a local bucket whose host name sanitizes to "unknown" carries this device's id.
  ASSERT_TRUE(client_->create_bucket(bucket("odd", "!!!")).has_value());
  ASSERT_TRUE(client_->insert_events("odd", series(2)).has_value());
  push();
  auto store = sync::new_read_only(staging().string());
  ASSERT_TRUE(store.has_value());
  auto pushed = store->get_bucket("odd");
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(pushed->hostname, client_->get_info()->device_id);
  (void)store->close();
}

TEST_F(SyncPass, PushOfManyPagesCopiesEventsWhole) {
  ASSERT_TRUE(client_->create_bucket(bucket("long", "h")).has_value());
  std::vector<models::Event> overlapping;
  // Event i covers 2i to 2i + 5 and so reaches past the starts of the next two. Wherever a page
  // ends, some events straddle the cut: at 10'000 the events from 9'996 and 9'998 run on to 10'001
  // and 10'003. Clipping to the page would shorten them, and reading them in both pages could
  // double them.
  for (int i = 0; i < 12'000; ++i) overlapping.push_back(event_at(2 * i, 5, {{"i", i}}));
  ASSERT_TRUE(client_->insert_events("long", overlapping).has_value());
  EXPECT_EQ(push(), std::vector<int64_t>{12'000});
  auto store = sync::new_read_only(staging().string());
  ASSERT_TRUE(store.has_value());
  // Compared with the list built here, not with the server's answer, so an error in reading the
  // server's pages cannot hide on both sides.
  EXPECT_EQ(event_texts(*store->get_events_unclipped("long", {}, {}, {})),
            event_texts(overlapping));
  (void)store->close();
}

TEST_F(SyncPass, APassKilledHalfwayEndsExactOnTheNextPass) {
  PeerFile peer(sync_dir_, "peer-device");
  peer.write([](const datastore::Datastore& s) {
    ASSERT_TRUE(s.create_bucket(bucket("long", "laptop")).has_value());
    // Large enough that the pass is still running when the poll below sees the first 10'000
    // events.
    ASSERT_TRUE(s.insert_events("long", series(60'000)).has_value());
  });
  client_.reset();  // the program takes the client lock
  const fs::path sync_dir = sync_dir_;
  const uint16_t port = port_;
  // The pass runs in the real program (a fork of this threaded test could deadlock in its
  // allocator), which is killed once the first pages have arrived.
  const fs::path child_dir = home_.root() / "killed-pass";
  fs::create_directories(child_dir);
  Process child(
      program_path("zv-sync"),
      {"--port", std::to_string(port), "--sync-dir", sync_dir.string(), "sync", "--mode", "pull"},
      home_.environment(), child_dir);
  bool killed = false;
  for (int i = 0; i < 2000 && !killed; ++i) {
    auto count = http_request(port, "GET", "/api/0/buckets/long-synced-from-laptop/events/count");
    // Until the pass has created the bucket the answer is not a 200, and its body must not reach
    // stoll, which throws on text that is not a number.
    if (count.status == 200 && std::stoll(count.body) >= 10'000) {
      child.signal(SIGKILL);
      killed = true;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  // The child has to be gone before the count is taken and before a new client is made, since it
  // holds the client lock while it lives.
  child.wait(30s);
  ASSERT_TRUE(killed) << "the pass ended before it could be killed";
  auto count = http_request(port, "GET", "/api/0/buckets/long-synced-from-laptop/events/count");
  // A full count would mean the kill came too late, and the next pass would have nothing to
  // repair.
  EXPECT_LT(std::stoll(count.body), 60'000) << "killed halfway";

  auto made = client::ZvClient::create("127.0.0.1", port_, "zv-sync", std::nullopt);
  ASSERT_TRUE(made.has_value());
  client_.emplace(std::move(*made));
  auto again = pull();
  ASSERT_TRUE(again.has_value()) << again.error();
  // Equality with the peer rules out both a gap where the killed pass stopped and events written
  // twice on resuming.
  EXPECT_EQ(server_events("long-synced-from-laptop"), peer.events("long"));
}

TEST_F(SyncPass, PeersThatCannotOpenFailThePassAndAreNotListed) {
  fs::create_directories(sync_dir_ / "garbage-device");
  // The folder and file name follow the layout of a real peer, so it is discovered and fails only
  // on opening. That gives a different message from a peer that opens but whose buckets all fail.
  std::ofstream(sync_dir_ / "garbage-device" / "test.db") << "not a database";
  auto failed = pull();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text().starts_with(
      "all 1 discovered peers failed to open; last error: Failed to open remote db "))
      << failed.error();
  EXPECT_EQ(reports_written_, 1);

  sync::testing::TestLog log;
  auto listed =
      sync::list_buckets(*client_, [&] { return std::expected<fs::path, std::string>(sync_dir_); });
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().text().starts_with("Failed to open remote db "));
  EXPECT_FALSE(log.contains("Buckets in")) << "opening comes before listing";

  fs::remove_all(sync_dir_ / "garbage-device");
  ASSERT_TRUE(client_->create_bucket(bucket("local", "h")).has_value());
  ASSERT_TRUE(client_->insert_events("local", series(2)).has_value());
  listed =
      sync::list_buckets(*client_, [&] { return std::expected<fs::path, std::string>(sync_dir_); });
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_TRUE(log.contains("Found remotes: []"));
  // One string spans both log lines, so the event count must follow directly after the bucket it
  // belongs to.
  EXPECT_TRUE(log.contains("Buckets in ZvClient(baseurl=http://127.0.0.1:" + std::to_string(port_) +
                           "/):\n[info] [zv_sync::sync]  - local\n[info] [zv_sync::sync]    "
                           "eventcount: 2"))
      << log.text();
  EXPECT_TRUE(log.contains("Buckets in Datastore():"));
}

}  // namespace
}  // namespace zv::e2e
