/*
 * Drives the datastore worker through its Datastore handle and judges it by three things: the
 * replies, the captured log text, and the rows that a second SQLite connection finds committed in
 * the file. The WorkerTest fixture gives each test a new folder and path, and its open() starts a
 * worker whose clock moves only when a test sets it. Hooks in WorkerOptions steer time, pauses and
 * free space, and let a test prepare the worker's connection so that locks, commits or writes
 * fail. The worker has its own thread, so state that hooks share with a test is held by
 * shared_ptr. Where a reply may come before its commit, another request is sent as a barrier
 * before the file is inspected.
 */
#include "datastore/worker.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "datastore/sqlite.h"
#include "models/json.h"
#include "models/testing/builders.h"
#include "platform/log.h"
#include "platform/temp_files.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"

namespace zv::datastore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using models::Json;

// The key must match exactly for a write to change the filter rules: the reload tests write
// "Settings.privacy_filters" and expect the old rules to stay.
constexpr const char* kFilters = "settings.privacy_filters";

// Hostnames matter only to the migration test, which passes its own; the other tests can leave the
// default.
models::Bucket make_bucket(const std::string& id, const std::string& hostname = "host") {
  return models::testing::bucket_record(id, "test", "worker_test", hostname);
}

// Times are whole seconds. Heartbeat tests usually pass a duration of 0, so that any length in the
// reply comes from merging and not from the event that was sent.
models::Event make_event(int64_t start_seconds, Json data, int64_t duration_seconds = 1) {
  return models::testing::event_at(start_seconds, duration_seconds, std::move(data));
}

// Events start one second apart and last one second, so each ends where the next begins. The data
// counts from 0 on each call whatever the start: make_events(2, 10) gives starts 10 and 11 with n
// 0 and 1.
std::vector<models::Event> make_events(int count, int64_t first_second = 0) {
  std::vector<models::Event> events;
  for (int i = 0; i < count; ++i) events.push_back(make_event(first_second + i, Json{{"n", i}}));
  return events;
}

// A test clock the worker reads for the age of its transaction.
struct FakeClock {
  // Shared, so that copies of the clock and the functions made from it all read one time, and the
  // value outlives the fixture if a worker is still ending. Atomic, because the test thread sets
  // it while the worker thread reads it.
  std::shared_ptr<std::atomic<int64_t>> nanos = std::make_shared<std::atomic<int64_t>>(0);
  void set(std::chrono::nanoseconds t) { nanos->store(t.count()); }
  // Captures the pointer by value rather than `this`; the returned function stays valid after the
  // FakeClock itself is gone.
  std::function<std::chrono::nanoseconds()> function() const {
    return [n = nanos] { return std::chrono::nanoseconds(n->load()); };
  }
};

using zv::testing::LogCapture;

// Test folders are removed only when every test has run. A worker ends on its own thread after
// its test; deleting its files while it still holds them open would let a later test's new file
// reuse their inode, and SQLite's per-process lock and shared-memory bookkeeping (kept per inode)
// would then mix the two databases.
class TempDirs : public ::testing::Environment {
 public:
  // Throws instead of using ASSERT, since a fatal gtest assertion can only stand in a function
  // that returns void. The folder is recorded before it is returned, so TearDown() finds it even
  // when the test fails.
  static fs::path make() {
    auto made = platform::make_private_temp_dir("zv-worker-test-");
    if (!made) throw std::runtime_error("cannot make a temporary folder");
    dirs().push_back(*made);
    return *made;
  }
  void TearDown() override {
    std::error_code ignored;  // a worker still closing may remove its journal meanwhile
    for (const fs::path& dir : dirs()) fs::remove_all(dir, ignored);
  }

 private:
  // A local static is built on first use, so the list exists whenever make() or TearDown() asks
  // for it, whatever the order in which namespace-scope objects are initialised.
  static std::vector<fs::path>& dirs() {
    static std::vector<fs::path> all;
    return all;
  }
};
// The variable exists to run the registration during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment and deletes it, so nothing here may do so.
const auto* const kTempDirs = ::testing::AddGlobalTestEnvironment(new TempDirs);

class WorkerTest : public ::testing::Test {
 protected:
  // Only picks the path. The database file appears when a store is first opened on it, which lets
  // a test choose its own options or open nothing there at all.
  void SetUp() override {
    dir_ = TempDirs::make();
    path_ = (dir_ / "sqlite.db").string();
  }

  // Fills in the fake clock only if the caller gave none. The `false` turns the legacy import off.
  // A database that cannot be opened is not reported by value(): the handle still comes back and
  // its requests fail. Calling this again after a close reopens the same file.
  Datastore open(WorkerOptions options = {}) {
    if (!options.clock) options.clock = clock_.function();
    return spawn_worker(DatastoreMethod::File(path_), false, std::move(options)).value();
  }

  // A second connection on the file, which sees only committed rows.
  SqliteConnection observer() {
    // No create flag is passed, so the store must have made the file already. Write access is
    // needed by the tests that plant or damage rows behind the worker's back.
    auto conn = SqliteConnection::open(path_, SqliteConnection::kOpenReadWrite);
    if (!conn) throw std::runtime_error(conn.error().text());
    // The worker's own connection may be checkpointing as it closes.
    (void)conn->set_busy_timeout(10000);
    return std::move(*conn);
  }

  // Rows of `table` that have reached the file.
  int64_t committed_rows(const std::string& table = "events") {
    // A new connection for each call reads the newest committed state, and closing it on return
    // leaves no lock or old snapshot in the worker's way.
    SqliteConnection conn = observer();
    // SQL parameters cannot stand for a table name, so it is joined into the text; pass only fixed
    // names.
    auto stmt = conn.prepare("SELECT count(*) FROM " + table);
    if (!stmt) throw std::runtime_error(stmt.error().text());
    // value_or(false) folds a failed step and a missing row into one case. Since count(*) yields
    // one row even for an empty table, both mean that the query did not work.
    if (!stmt->step().value_or(false)) throw std::runtime_error("no count");
    return stmt->get_int64(0).value_or(-1);
  }

  std::vector<std::string> committed_bucket_names() {
    SqliteConnection conn = observer();
    // Sorted by name so that a test can compare with a fixed list, independent of the order in
    // which SQLite stores the rows.
    auto stmt = conn.prepare("SELECT name FROM buckets ORDER BY name");
    if (!stmt) throw std::runtime_error(stmt.error().text());
    std::vector<std::string> names;
    while (stmt->step().value_or(false)) names.push_back(*stmt->get_text(0));
    return names;
  }

  // A request served after everything sent before it, and after any commit that followed them.
  static void barrier(const Datastore& store) { ASSERT_TRUE(store.get_buckets().has_value()); }

  fs::path dir_;
  std::string path_;
  // Begins at 0 and stands still until a test moves it, so a store opened here does not commit for
  // its age merely because the machine is slow.
  FakeClock clock_;
};

TEST_F(WorkerTest, ServesTheStoreOperations) {
  Datastore store = open();
  EXPECT_TRUE(store.get_buckets()->empty());
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  EXPECT_EQ(store.create_bucket(make_bucket("b")).error().kind,
            DatastoreErrorKind::BucketAlreadyExists);
  EXPECT_EQ(store.get_bucket("b")->id, "b");
  EXPECT_EQ(store.get_bucket("nope").error(), DatastoreError::no_such_bucket("nope"));

  // The reply lists the events in the order sent, with their new ids. The lines below rely on it:
  // index 1 must be the event with n = 1, and index 0 the one deleted later.
  auto stored = store.insert_events("b", make_events(3));
  ASSERT_TRUE(stored.has_value()) << to_string(stored.error());
  ASSERT_EQ(stored->size(), 3u);
  EXPECT_EQ(store.get_event_count("b", {}, {}), 3);
  EXPECT_EQ(store.get_event("b", *(*stored)[1].id)->data, (Json{{"n", 1}}));
  // With a limit of 1 the latest event is returned, so reading starts from the newest end: of n =
  // 0, 1, 2 it must be 2.
  auto newest = store.get_events("b", {}, {}, 1);
  ASSERT_EQ(newest->size(), 1u);
  EXPECT_EQ((*newest)[0].data, (Json{{"n", 2}}));
  ASSERT_TRUE(store.delete_events_by_id("b", {*(*stored)[0].id}).has_value());
  EXPECT_EQ(store.get_event_count("b", {}, {}), 2);

  ASSERT_TRUE(store.set_key_value("settings.a", "1").has_value());
  ASSERT_TRUE(store.set_key_value("other", "2").has_value());
  EXPECT_EQ(store.get_key_value("settings.a"), "1");
  EXPECT_EQ(store.get_key_value("settings.x").error(), DatastoreError::no_such_key("settings.x"));
  // "%" is a wildcard for any ending: "settings.a" matches and "other" does not, hence one result.
  EXPECT_EQ(store.get_key_values("settings.%")->size(), 1u);
  ASSERT_TRUE(store.delete_key_value("settings.a").has_value());
  // Deleting a key that was never set succeeds, unlike deleting a missing bucket, which is an
  // error a few lines below.
  ASSERT_TRUE(store.delete_key_value("settings.never").has_value());
  EXPECT_EQ(store.get_key_value("settings.a").error().kind, DatastoreErrorKind::NoSuchKey);

  ASSERT_TRUE(store.delete_bucket("b").has_value());
  EXPECT_EQ(store.delete_bucket("b").error(), DatastoreError::no_such_bucket("b"));
}

TEST_F(WorkerTest, HeartbeatsMergeIntoTheLastEvent) {
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  auto first = store.heartbeat("b", make_event(0, Json{{"app", "x"}}, 0), 10.0);
  ASSERT_TRUE(first.has_value()) << to_string(first.error());
  // Same data, and the gap of 5 s is within the allowed 10 s, so the first event is extended: it
  // keeps its id and its duration becomes 5 - 0 = 5 s.
  auto merged = store.heartbeat("b", make_event(5, Json{{"app", "x"}}, 0), 10.0);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->id, first->id);
  EXPECT_EQ(merged->duration, models::duration_from_secs(5));
  // Only one second later, but the data differs, so closeness in time is not enough and a second
  // event is stored.
  auto other = store.heartbeat("b", make_event(6, Json{{"app", "y"}}, 0), 10.0);
  EXPECT_NE(other->id, first->id);
  EXPECT_EQ(store.get_event_count("b", {}, {}), 2);
  EXPECT_EQ(store.heartbeat("nope", make_event(0, Json::object()), 1.0).error(),
            DatastoreError::no_such_bucket("nope"));
}

TEST_F(WorkerTest, AHeartbeatAfterAPartlyFailedInsertSeesTheInsertedEvents) {
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  auto first = store.heartbeat("b", make_event(0, Json{{"app", "x"}}, 0), 100.0);
  ASSERT_TRUE(first.has_value());
  // The later event is stored; the one after it cannot be, and fails the request.
  models::Event too_long = make_event(60, Json{{"app", "z"}});
  // About 4.6e18 seconds; multiplied by 1e9 this does not fit in 64 bits, so the conversion to
  // nanoseconds fails after the event before it has been written.
  too_long.duration = models::Duration{std::numeric_limits<int64_t>::max() / 2, 0};
  auto failed = store.insert_events("b", {make_event(50, Json{{"app", "y"}}), too_long});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            DatastoreError::internal_error("Failed to convert duration to nanoseconds"));
  // The failed request is not undone as a whole: the heartbeat at 0 and the event at 50 make two.
  EXPECT_EQ(store.get_event_count("b", {}, {}), 2);
  // The bucket's last event is now the inserted one: a heartbeat that starts before it is a new
  // event, not a continuation of the first heartbeat.
  auto next = store.heartbeat("b", make_event(2, Json{{"app", "x"}}, 0), 100.0);
  ASSERT_TRUE(next.has_value());
  // Had the worker still remembered the heartbeat at 0, this one with equal data, 2 s later and
  // within 100 s, would have extended it. A new id, and a first event still 0 s long, show that
  // the insert made the worker forget it even though the request failed.
  EXPECT_NE(next->id, first->id);
  EXPECT_EQ(store.get_event("b", *first->id)->duration, models::duration_from_secs(0));
}

TEST_F(WorkerTest, GetEventsClipsToTheRangeUnlessUnclipped) {
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  ASSERT_TRUE(store.insert_events("b", {make_event(0, Json::object(), 3600)}).has_value());
  auto start = make_event(1800, Json::object()).timestamp;
  auto end = make_event(7200, Json::object()).timestamp;
  // The event covers 0 to 3600 s and the range 1800 to 7200 s. Only the overlap is returned: start
  // 1800, length 3600 - 1800 = 1800 s.
  auto clipped = store.get_events("b", start, end, {});
  ASSERT_EQ(clipped->size(), 1u);
  EXPECT_EQ((*clipped)[0].timestamp, start);
  EXPECT_EQ((*clipped)[0].duration, models::duration_from_secs(1800));
  // The same range selects the same event but leaves its times whole, and the equal id shows that
  // clipping alters the reply and not the stored row.
  auto whole = store.get_events_unclipped("b", start, end, {});
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ((*whole)[0].timestamp, make_event(0, Json::object()).timestamp);
  EXPECT_EQ((*whole)[0].duration, models::duration_from_secs(3600));
  EXPECT_EQ((*whole)[0].id, (*clipped)[0].id);
}

TEST_F(WorkerTest, EventTimesAreTheUnclippedEventsWithoutTheirData) {
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  ASSERT_TRUE(store
                  .insert_events("b", {make_event(0, Json({{"a", 1}}), 3600),
                                       make_event(10, Json({{"b", 2}}), 5)})
                  .has_value());
  // Only the first event, 0 to 3600 s, reaches past 1800 s; the second ended at 15 s. An event
  // that begins before the range therefore counts if it is still running when the range starts.
  auto start = make_event(1800, Json::object()).timestamp;
  auto whole = store.get_events_unclipped("b", start, {}, 1);
  auto times = store.get_event_times("b", start, {}, 1);
  ASSERT_TRUE(times.has_value());
  ASSERT_EQ(times->size(), 1u);
  EXPECT_EQ((*times)[0].id, (*whole)[0].id);
  EXPECT_EQ((*times)[0].timestamp, (*whole)[0].timestamp);
  EXPECT_EQ((*times)[0].duration, models::duration_from_secs(3600));
  // The stored data was {"a": 1}; an empty object here shows that the data is left out of the
  // reply.
  EXPECT_EQ((*times)[0].data, Json::object());
}

TEST_F(WorkerTest, ManyThreadsShareOneHandle) {
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("shared")).has_value());
  constexpr int kThreads = 16;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop changes it while threads start, and the handle is copied so
    // that each thread uses its own copy for the one worker. Failures go into an atomic counter
    // and are checked once, after the joins.
    threads.emplace_back([&, t, handle = store] {
      const std::string own = "own" + std::to_string(t);
      if (!handle.create_bucket(make_bucket(own))) ++failures;
      for (int i = 0; i < kRounds; ++i) {
        // Thread number times 1000 plus the round keeps start times apart: thread 3, round 4
        // writes at 3004 s.
        if (!handle.insert_events("shared", {make_event(t * 1000 + i, Json{{"t", t}})})) ++failures;
        // Data changes each round and the allowed gap is half a second, so no two heartbeats merge
        // and each thread's bucket must end with kRounds events.
        if (!handle.heartbeat(own, make_event(i, Json{{"i", i}}, 0), 0.5)) ++failures;
        // Requests of one thread are served in the order it sent them.
        const std::string key = "settings.t" + std::to_string(t);
        if (!handle.set_key_value(key, std::to_string(i))) ++failures;
        if (handle.get_key_value(key) != std::to_string(i)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 16 threads times 25 rounds is 400; a lower count would mean an insert that was answered with
  // success but lost.
  EXPECT_EQ(store.get_event_count("shared", {}, {}), kThreads * kRounds);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(store.get_event_count("own" + std::to_string(t), {}, {}), kRounds);
  }
}

// --- The commit policy, watched through a second connection ---

TEST_F(WorkerTest, FifteenSecondsKeepTheTransactionOpenAndOneNanosecondMoreCommits) {
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  // Creating the bucket forces a commit, and the transaction whose age matters begins after it.
  // Without this wait the clock could be moved first, the new transaction would begin at 15 s, and
  // the later step of one nanosecond would find it far too young to commit.
  barrier(store);  // the next transaction began at time 0
  clock_.set(15s);
  ASSERT_TRUE(store.insert_events("b", make_events(1)).has_value());
  barrier(store);
  EXPECT_EQ(committed_rows(), 0);
  // The limit is strict: an age of exactly 15 s left the transaction open, one nanosecond more
  // ends it. The commit takes both inserts, hence two rows.
  clock_.set(15s + 1ns);
  ASSERT_TRUE(store.insert_events("b", make_events(1, 10)).has_value());
  barrier(store);
  EXPECT_EQ(committed_rows(), 2);
}

// `batches` and `committed` run in parallel and must have the same length. The committed figures
// are running totals for the file, not the rows added by each batch.
struct BatchCase {
  std::string name;
  std::vector<int> batches;        // events per InsertEvents request
  std::vector<int64_t> committed;  // rows in the file after each request
  bool heartbeats = false;         // send single events as heartbeats instead
};

class CommitCountTest : public WorkerTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(CommitCountTest, CommitsWhenMoreThanAHundredEventsAreUncommitted) {
  const BatchCase& c = GetParam();
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  // Carried across batches so that start times keep rising and heartbeat data stays unique within
  // the whole case, not just within one batch.
  int64_t next = 0;
  for (std::size_t i = 0; i < c.batches.size(); ++i) {
    if (c.heartbeats) {
      for (int k = 0; k < c.batches[i]; ++k, ++next) {
        // Different data every time: every heartbeat is a new event.
        ASSERT_TRUE(store.heartbeat("b", make_event(next, Json{{"k", next}}), 0.0).has_value());
      }
    } else {
      ASSERT_TRUE(store.insert_events("b", make_events(c.batches[i], next)).has_value());
      next += c.batches[i];
    }
    // The insert is answered before the commit it may set off. A further reply shows that the
    // worker has got past that commit, or has decided against one.
    barrier(store);
    EXPECT_EQ(committed_rows(), c.committed[i]) << "after request group " << i;
  }
}

// The limit is strictly more than 100. In {101, 100, 1} the first batch commits and resets the
// count, the next 100 stay open so the file still has 101 rows, and one more event makes 101
// uncommitted and brings the file to 202. A batch of 150 is committed whole, not cut at the limit.
INSTANTIATE_TEST_SUITE_P(
    Batches, CommitCountTest,
    ::testing::Values(BatchCase{"HundredStaysOpen", {100}, {0}},
                      BatchCase{"HundredAndFirstCommits", {100, 1}, {0, 101}},
                      BatchCase{"OneInsertOf150CommitsAtOnce", {150}, {150}},
                      BatchCase{"CountRestartsAfterACommit", {101, 100, 1}, {101, 101, 202}},
                      BatchCase{"Heartbeats", {100, 1}, {0, 101}, true},
                      BatchCase{"SingleHeartbeatStaysUncommitted", {1}, {0}, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(WorkerTest, BucketChangesCommitAtOnce) {
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("a")).has_value());
  barrier(store);
  EXPECT_EQ(committed_bucket_names(), (std::vector<std::string>{"a"}));
  ASSERT_TRUE(store.exchange(request::RenameBucket{"a", "b"}).has_value());
  barrier(store);
  EXPECT_EQ(committed_bucket_names(), (std::vector<std::string>{"b"}));
  // This event is still uncommitted when its bucket is deleted. The commit for the deletion must
  // leave neither of them in the file.
  ASSERT_TRUE(store.insert_events("b", make_events(1)).has_value());
  ASSERT_TRUE(store.delete_bucket("b").has_value());
  barrier(store);
  EXPECT_TRUE(committed_bucket_names().empty());
  EXPECT_EQ(committed_rows(), 0);
}

TEST_F(WorkerTest, HostnameMigrationCommitsOnlyWhenItChangedSomething) {
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("b", "myhost")).has_value());
  ASSERT_TRUE(store.insert_events("b", make_events(1)).has_value());
  // No bucket has the hostname "unknown" yet, so nothing changes. The event inserted above acts as
  // a marker: it stays out of the file as long as no commit takes place.
  auto none = store.exchange(request::MigrateHostname{"newhost"});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(std::get<response::Count>(*none).count, 0);
  barrier(store);
  EXPECT_EQ(committed_rows(), 0);
  ASSERT_TRUE(store.create_bucket(make_bucket("u", "unknown")).has_value());
  // Creating bucket "u" has just committed the first event. This second one is open again, so a
  // rise from one row to two can only come from the migration's own commit.
  ASSERT_TRUE(store.insert_events("b", make_events(1, 5)).has_value());
  auto one = store.exchange(request::MigrateHostname{"newhost"});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(std::get<response::Count>(*one).count, 1);
  barrier(store);
  EXPECT_EQ(committed_rows(), 2);
  EXPECT_EQ(store.get_bucket("u")->hostname, "newhost");
  // Nothing to merge: no commit either.
  ASSERT_TRUE(store.insert_events("b", make_events(1, 20)).has_value());
  auto merged = store.exchange(request::MergeLegacyAndroid{});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(std::get<response::Count>(*merged).count, 0);
  barrier(store);
  EXPECT_EQ(committed_rows(), 2);
}

TEST_F(WorkerTest, ForceCommitAndCloseReplyAfterTheirCommit) {
  LogCapture logs;
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  ASSERT_TRUE(store.insert_events("b", make_events(2)).has_value());
  ASSERT_TRUE(store.force_commit().has_value());
  // No barrier is needed here, because the reply to force_commit() is sent after the commit; the
  // same holds for close() below.
  EXPECT_EQ(committed_rows(), 2);
  ASSERT_TRUE(store.insert_events("b", make_events(3, 10)).has_value());
  // A copy of the handle stays alive across the close, to show that close() ends the worker for
  // all handles and does not wait for the last one to go.
  Datastore other_handle = store;
  ASSERT_TRUE(store.close().has_value());
  EXPECT_EQ(committed_rows(), 5);
  const auto gone =
      DatastoreError::internal_error("Failed to send request, datastore worker is gone: SendError");
  EXPECT_EQ(store.get_buckets().error(), gone);
  EXPECT_EQ(other_handle.insert_events("b", make_events(1)).error(), gone);
  // A second close is an ordinary error for the caller, and besides that it leaves a warning in
  // the log, checked below.
  EXPECT_EQ(store.close().error(), gone);
  EXPECT_NE(logs.text().find("[info] [zv_datastore::worker] Sending close request to database"),
            std::string::npos);
  EXPECT_NE(logs.text().find("[warning] [zv_datastore::worker] Error closing database: "
                             "InternalError(\"Failed to send request, datastore worker is gone: "
                             "SendError\")"),
            std::string::npos)
      << logs.text();
  // The worker logs its end after the final reply, on its own thread.
  for (int i = 0; i < 3000 && logs.text().find("DB Worker thread finished") == std::string::npos;
       ++i) {
    // At most 3000 pauses of 10 ms, about 30 seconds, so a slow machine passes and a worker that
    // never ends fails the check below instead of hanging the run.
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(logs.text().find("[info] [zv_datastore::worker] DB Worker thread finished"),
            std::string::npos);
}

TEST_F(WorkerTest, DroppingTheLastHandleCommitsAndEnds) {
  LogCapture logs;
  {
    // The only handle goes out of scope at the end of this block with no close request, so the
    // worker learns of it when its request channel has no sender left.
    Datastore store = open();
    ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
    ASSERT_TRUE(store.insert_events("b", make_events(4)).has_value());
  }
  // The worker finishes on its own thread; wait for its commit to reach the file.
  int64_t rows = 0;
  for (int i = 0; i < 3000 && (rows = committed_rows()) != 4; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(rows, 4);
  EXPECT_NE(logs.text().find("[error] [zv_datastore::worker] DB worker quitting, error: RecvError"),
            std::string::npos);
  // The two log lines need no wait of their own: they are expected to be written before the commit
  // that the loop above waited for. "Force commit false" shows that the commit came from the
  // worker ending, not from a request.
  EXPECT_NE(logs.text().find("Committing DB! Force commit false, 4 uncommitted events"),
            std::string::npos);
}

// A connection shaped so that a commit fails: a deferred foreign key that a trigger breaks when
// the setting "break.commit" is written.
void arm_commit_breaker(SqliteConnection& conn) {
  // A deferred foreign key is checked at COMMIT and not at the INSERT. No bucket has the id -1, so
  // writing "break.commit" itself succeeds and the whole transaction then fails to commit. The
  // trigger is TEMP and so exists only on the worker's connection; observers are not affected. The
  // rollback removes the offending row as well, so the next transaction starts without it.
  ASSERT_TRUE(
      conn.execute_batch("CREATE TABLE commit_breaker (bucket INTEGER REFERENCES buckets(id) "
                         "DEFERRABLE INITIALLY DEFERRED);"
                         "CREATE TEMP TRIGGER break_commit AFTER INSERT ON main.key_value "
                         "WHEN NEW.key = 'break.commit' "
                         "BEGIN INSERT INTO commit_breaker VALUES (-1); END;")
          .has_value());
}

TEST_F(WorkerTest, ALostTransactionIsReportedAndTheCachesForgetIt) {
  LogCapture logs;
  WorkerOptions options;
  options.on_open = arm_commit_breaker;
  Datastore store = open(std::move(options));
  // This creation is committed at once, before the trigger is ever set off, which is why "kept"
  // survives all that follows. The heartbeat, the filter rules and the breaking key then share the
  // next transaction.
  ASSERT_TRUE(store.create_bucket(make_bucket("kept")).has_value());
  ASSERT_TRUE(store.heartbeat("kept", make_event(0, Json{{"a", 1}}, 0), 100.0).has_value());
  ASSERT_TRUE(store
                  .set_key_value(kFilters,
                                 R"([{"enabled":true,"field":"a","pattern":"x","action":"drop"}])")
                  .has_value());
  // Answered with success because writes are still batched: nothing has tried to commit yet.
  ASSERT_TRUE(store.set_key_value("break.commit", "1").has_value());
  // The bucket's creation is answered with success; its commit is lost.
  ASSERT_TRUE(store.create_bucket(make_bucket("lost")).has_value());
  EXPECT_EQ(store.get_bucket("lost").error(), DatastoreError::no_such_bucket("lost"));
  // The single lost event is the heartbeat; settings and buckets are not part of this number.
  EXPECT_NE(logs.text().find("Failed to commit datastore transaction (1 events lost): FOREIGN KEY "
                             "constraint failed"),
            std::string::npos);
  // The filters are back to those of the lost transaction's start (none).
  auto kept = store.insert_events("kept", {make_event(50, Json{{"a", "x"}})});
  // The lost rule would have dropped an event whose "a" is "x". One stored event shows that the
  // rules in memory went back together with the database.
  ASSERT_EQ(kept->size(), 1u);
  // The heartbeat cache no longer holds the lost heartbeat: the next one starts afresh from the
  // database, where the bucket is empty.
  auto fresh = store.heartbeat("kept", make_event(1, Json{{"a", 1}}, 0), 100.0);
  ASSERT_TRUE(fresh.has_value()) << to_string(fresh.error());
  ASSERT_TRUE(store.force_commit().has_value());

  // One commit that succeeded does not bring batching back: the next write still waits for its
  // own commit, and answers its failure.
  auto refused = store.set_key_value("break.commit", "2");
  // The previous commit worked, yet this write is not batched: otherwise it would have been
  // answered with success, and the failure would have struck a later request.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), DatastoreError::internal_error(
                                 "Failed to commit datastore transaction: FOREIGN KEY constraint "
                                 "failed"));
  // The worker goes on with a new transaction.
  ASSERT_TRUE(store.create_bucket(make_bucket("after")).has_value());
  barrier(store);
  // "after" shows that the worker kept serving after the second failure; "lost" is absent because
  // its row went with the first.
  EXPECT_EQ(committed_bucket_names(), (std::vector<std::string>{"after", "kept"}));
}

// Writes on a store that has run out of room: each write after the first failure waits for its own
// commit, says why it failed, and no event id is ever handed out twice.
TEST_F(WorkerTest, AFullStoreAnswersEachWriteAfterItsCommitAndGivesNoIdTwice) {
  LogCapture logs;
  WorkerOptions options;
  options.on_open = [](SqliteConnection& conn) {
    // The limit is set from the size the new database already has, leaving 24 pages for events.
    // Past it SQLite reports the database as full, with no need for a full disk.
    auto pages = conn.pragma_int("page_count");
    ASSERT_TRUE(pages.has_value());
    ASSERT_TRUE(conn.execute("PRAGMA max_page_count = " + std::to_string(*pages + 24)).has_value());
  };
  Datastore store = open(std::move(options));
  ASSERT_TRUE(store.create_bucket(make_bucket("full")).has_value());
  // Large enough that a small number of events uses up the spare pages.
  const std::string filler(1500, 'x');
  // Looks up one id through a separate connection, so only a committed row counts. A query that
  // fails gives false, which fails the expectation where it is used.
  auto on_disk = [this](int64_t id) {
    SqliteConnection conn = observer();
    auto stmt = conn.prepare("SELECT count(*) FROM events WHERE id = ?1");
    if (!stmt || !stmt->bind(1, id) || !stmt->step().value_or(false)) return false;
    return stmt->get_int64(0).value_or(0) == 1;
  };
  // Holds the id of each insert that was answered with success, including those whose batch was
  // lost afterwards. An id counts as handed out even when its row is gone.
  std::vector<int64_t> given;
  int failures = 0;
  bool after_failure = false;
  // Three failures are enough; the bound of 400 stops the loop if the store never fills, and the
  // assertion after it then reports that.
  for (int i = 0; i < 400 && failures < 3; ++i) {
    auto stored = store.insert_events("full", {make_event(i, Json{{"f", filler}})});
    if (stored) {
      given.push_back(*stored->at(0).id);
      // The first write after a lost transaction is answered once it is on disk.
      if (after_failure) {
        EXPECT_TRUE(on_disk(given.back())) << "write " << i << " not on disk";
      }
      after_failure = false;
      continue;
    }
    ++failures;
    after_failure = true;
    // The caller gets a kind of its own for a full store, not the general internal error, with
    // SQLite's message kept in the text.
    EXPECT_EQ(stored.error().kind, DatastoreErrorKind::StoreFull) << to_string(stored.error());
    EXPECT_NE(stored.error().text().find("database or disk is full"), std::string::npos);
  }
  ASSERT_EQ(failures, 3);
  // Sorting puts equal ids side by side, where adjacent_find sees them. It is done on a copy so
  // that the failure message can show the ids in the order given.
  std::vector<int64_t> sorted = given;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
      << "an id given twice: " << ::testing::PrintToString(given);
  // When it runs full, SQLite may roll back the transaction by itself. The worker has to notice
  // this, since a later COMMIT would find no transaction open.
  EXPECT_NE(logs.text().find("SQLite ended the datastore transaction on its own"),
            std::string::npos);
}

// A write is answered before its commit only while the disk has room to commit it. Once it has
// not, or once a commit failed, each write is answered after its own commit; one commit that
// happens to succeed does not end that, only a run of them with room for a batch does.
TEST_F(WorkerTest, ANearlyFullDiskAnswersEachWriteOnceItIsOnDisk) {
  LogCapture logs;
  // Stands in for the free space of the disk. The test changes it between requests while the
  // worker reads it from its own thread, hence an atomic behind a shared pointer. It starts at
  // 2^30 bytes, 1 GiB.
  auto free = std::make_shared<std::atomic<std::uint64_t>>(std::uint64_t{1} << 30);
  WorkerOptions options;
  options.on_open = arm_commit_breaker;
  options.free_bytes = [free] { return std::optional<std::uint64_t>(free->load()); };
  Datastore store = open(std::move(options));
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  int64_t next = 0;
  // No barrier follows the insert on purpose: the tests below look at the file straight after the
  // reply, because whether the commit comes before the reply is the very thing measured.
  auto insert = [&] {
    auto stored =
        store.insert_events("b", {make_event(next++, Json{{"f", std::string(2000, 'x')}})});
    EXPECT_TRUE(stored.has_value()) << to_string(stored.error());
  };
  insert();
  EXPECT_EQ(committed_rows(), 0) << "with room, writes are batched";
  free->store(std::uint64_t{1} << 20);  // less than the margin beside the open transaction
  insert();
  // Both rows arrive together: the first had been waiting in the open transaction, and the commit
  // for the second takes it along.
  EXPECT_EQ(committed_rows(), 2) << "the write that found no room is answered after its commit";
  EXPECT_NE(logs.text().find("Little room left for the database"), std::string::npos);
  // Room again, but writes stay one by one until a run of commits has succeeded; a failed
  // commit starts the run anew, and the write it took is answered with the failure.
  free->store(std::uint64_t{1} << 30);
  // The space is back, but this write is still expected in the file as soon as it is answered.
  insert();
  EXPECT_EQ(committed_rows(), 3);
  EXPECT_FALSE(store.set_key_value("break.commit", "1").has_value());
  // Counts writes that are in the file when answered. The failed commit above reset the run, so
  // with 3 rows committed the next ten writes bring the file to 13; the eleventh leaves it at 13,
  // is seen as batched and ends the loop.
  int answered_on_disk = 0;
  for (int i = 0; i < 30; ++i) {
    const int64_t before = committed_rows();
    insert();
    if (committed_rows() == before) break;
    ++answered_on_disk;
  }
  EXPECT_EQ(answered_on_disk, 10);
  EXPECT_NE(logs.text().find("Writes are batched again"), std::string::npos);
  // Without room for a batch the run does not end it.
  ASSERT_TRUE(store.force_commit().has_value());
  // One step of 4096 bytes above the 1 MiB used before, and still expected to be too little for
  // going back to batches.
  free->store((std::uint64_t{1} << 20) + 4096);
  insert();  // finds too little room beside its transaction
  // Fifteen is more than the ten commits that ended the careful mode above. If the length of the
  // run alone decided, one of the later writes here would be answered early and the row count
  // would not rise.
  for (int i = 0; i < 15; ++i) {
    const int64_t before = committed_rows();
    insert();
    EXPECT_EQ(committed_rows(), before + 1) << "write " << i << " was answered before its commit";
  }
}

// The id counter never passes the largest id the routes take, and an event that a client
// stores under that id does not stop the store: fresh ids then come from the free ids below it,
// in every bucket, for inserts and heartbeats, and again after the store is opened anew.
TEST_F(WorkerTest, AnEventAtTheLargestIdLeavesFreshIdsBelowIt) {
  const int64_t top = models::kMaxEventId;
  // Gives back the id of a single stored event, or -1 for a failed or unexpected reply. No
  // expected id here is -1, so a failure also shows at the calling line, besides being reported
  // with its error.
  auto fresh_id = [](const std::expected<std::vector<models::Event>, DatastoreError>& stored) {
    EXPECT_TRUE(stored.has_value()) << (stored ? "" : to_string(stored.error()));
    return stored && stored->size() == 1 ? stored->front().id.value_or(-1) : -1;
  };
  {
    Datastore store = open();
    ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
    ASSERT_TRUE(store.create_bucket(make_bucket("c")).has_value());
    EXPECT_EQ(fresh_id(store.insert_events("b", {make_event(0, Json::object())})), 1);
    models::Event at_bound = make_event(1, Json::object());
    at_bound.id = top;
    EXPECT_EQ(fresh_id(store.insert_events("b", {at_bound})), top);
    // With the bound itself taken, counting up is no longer possible, so the next id is the
    // highest free one below it.
    EXPECT_EQ(fresh_id(store.insert_events("b", {make_event(2, Json::object())})), top - 1);
    // Another bucket continues the same sequence: ids are unique across the store, not per bucket.
    EXPECT_EQ(fresh_id(store.insert_events("c", {make_event(3, Json::object())})), top - 2);
    auto beat = store.heartbeat("c", make_event(10, Json{{"new", 1}}), 0.0);
    ASSERT_TRUE(beat.has_value()) << to_string(beat.error());
    EXPECT_EQ(beat->id, top - 3);
    // An id a client gives meanwhile is passed over; one below the bound still goes in.
    models::Event own = make_event(5, Json::object());
    own.id = top - 4;
    EXPECT_EQ(fresh_id(store.insert_events("b", {own})), top - 4);
    // The client has just taken top - 4, so the next fresh id steps over it to top - 5.
    EXPECT_EQ(fresh_id(store.insert_events("b", {make_event(6, Json::object())})), top - 5);
    models::Event negative = make_event(4, Json::object());
    negative.id = -1;
    EXPECT_FALSE(store.insert_events("b", {negative}).has_value());
    ASSERT_TRUE(store.close().has_value());
  }
  // The rows are 1, top and top - 1 to top - 5, seven in all. The refused negative id added
  // nothing.
  EXPECT_EQ(committed_rows(), 7);
  {
    Datastore store = open();
    // Nothing is remembered from the first worker: the new one has to find the next free id from
    // the stored rows.
    EXPECT_EQ(fresh_id(store.insert_events("c", {make_event(7, Json::object())})), top - 6);
    auto beat = store.heartbeat("b", make_event(20, Json{{"new", 2}}), 0.0);
    ASSERT_TRUE(beat.has_value()) << to_string(beat.error());
    EXPECT_EQ(beat->id, top - 7);
    // A deleted id below the bound is free again.
    ASSERT_TRUE(store.delete_events_by_id("b", {top - 1}).has_value());
    ASSERT_TRUE(store.close().has_value());
  }
  Datastore store = open();
  // The freed top - 1 is expected rather than top - 8, so after opening the search starts again
  // from the top and not below the lowest id in use.
  EXPECT_EQ(fresh_id(store.insert_events("b", {make_event(8, Json::object())})), top - 1);
  ASSERT_TRUE(store.close().has_value());
  // Seven rows, two added by the second store, one deleted by it and one added here: 7 + 2 - 1 + 1
  // = 9.
  EXPECT_EQ(committed_rows(), 9);
}

// An earlier version handed out ids past the bound after an event at the bound: the repair at
// open moves them into free ids below it, and fresh ids go on below those.
TEST_F(WorkerTest, IdsPastTheBoundAreMovedBelowItAtOpen) {
  {
    Datastore store = open();
    ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
    ASSERT_TRUE(store.insert_events("b", {make_event(0, Json::object())}).has_value());
    models::Event at_bound = make_event(1, Json::object());
    at_bound.id = models::kMaxEventId;
    ASSERT_TRUE(store.insert_events("b", {at_bound}).has_value());
    ASSERT_TRUE(store.close().has_value());
  }
  {
    SqliteConnection conn = observer();
    // Writes 2^53 and 2^53 + 1, both past the bound, straight into the table, since the worker
    // would refuse them. Copying an existing row supplies a valid bucket row and times.
    ASSERT_TRUE(conn.execute_batch("INSERT INTO events(bucketrow, id, starttime, endtime, data) "
                                   "SELECT bucketrow, 9007199254740992, starttime, endtime, data "
                                   "FROM events LIMIT 1;"
                                   "INSERT INTO events(bucketrow, id, starttime, endtime, data) "
                                   "SELECT bucketrow, 9007199254740993, starttime, endtime, data "
                                   "FROM events LIMIT 1;")
                    .has_value());
  }
  Datastore reopened = open();
  auto added = reopened.insert_events("b", {make_event(6, Json::object())});
  ASSERT_TRUE(added.has_value()) << to_string(added.error());
  // The two moved events take the bound - 1 and the bound - 2, the highest free ids, so the next
  // fresh one is the bound - 3.
  EXPECT_EQ(added->front().id, models::kMaxEventId - 3);
  auto all = reopened.get_events("b", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(all.has_value());
  std::vector<int64_t> ids;
  for (const models::Event& e : *all) ids.push_back(*e.id);
  // Events come back by time, and the copied rows share their start time with the row they came
  // from, so the ids are sorted before the comparison.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{1, models::kMaxEventId - 3, models::kMaxEventId - 2,
                                       models::kMaxEventId - 1, models::kMaxEventId}));
  ASSERT_TRUE(reopened.close().has_value());
}

// After a lost transaction a write whose own commit fails answers that failure.
TEST_F(WorkerTest, AWriteWhoseCommitFailsAfterALostTransactionAnswersTheFailure) {
  LogCapture logs;
  WorkerOptions options;
  options.on_open = arm_commit_breaker;
  Datastore store = open(std::move(options));
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  // Succeeds because the write is batched; the damage appears only at the forced commit on the
  // next line, which loses the transaction.
  ASSERT_TRUE(store.set_key_value("break.commit", "1").has_value());
  ASSERT_FALSE(store.force_commit().has_value());
  auto refused = store.set_key_value("break.commit", "2");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), DatastoreError::internal_error(
                                 "Failed to commit datastore transaction: FOREIGN KEY constraint "
                                 "failed"));
  auto stored = store.insert_events("b", {make_event(0, Json::object())});
  ASSERT_TRUE(stored.has_value()) << to_string(stored.error());
  // Read without a barrier: after the failures the insert is answered once it is committed, so the
  // row must already be there.
  EXPECT_EQ(committed_rows(), 1);
}

// An explicit id above the bound is refused, and a database whose counter an earlier version
// let such an id push to its end is repaired when opened.
TEST_F(WorkerTest, AnIdAboveTheBoundIsRefusedAndAPoisonedStoreIsRepairedAtOpen) {
  {
    Datastore store = open();
    ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
    models::Event huge = make_event(0, Json::object());
    huge.id = models::kMaxEventId + 1;
    EXPECT_FALSE(store.insert_events("b", {huge}).has_value());
    // A refused id must not affect the next insert, which gets its id from the worker. This row is
    // also the one copied into the planted rows below.
    ASSERT_TRUE(store.insert_events("b", {make_event(1, Json::object())}).has_value());
    ASSERT_TRUE(store.close().has_value());
  }
  // SQLite deletes its -wal and -shm files when the last connection to a database closes properly.
  // Their absence right after the reply to close() shows that the worker's connection was gone by
  // then.
  EXPECT_FALSE(fs::exists(path_ + "-wal")) << "the connection was not closed";
  EXPECT_FALSE(fs::exists(path_ + "-shm"));
  {
    SqliteConnection conn = observer();
    // The first planted id is the largest 64-bit signed integer, after which no higher id exists;
    // the second lies past the bound but far from that end. Both have to be moved when the store
    // opens.
    ASSERT_TRUE(
        conn.execute_batch("INSERT INTO events(bucketrow, id, starttime, endtime, data) "
                           "SELECT bucketrow, 9223372036854775807, starttime, endtime, data "
                           "FROM events LIMIT 1;"
                           "INSERT INTO events(bucketrow, id, starttime, endtime, data) "
                           "SELECT bucketrow, 9007199254740999, starttime, endtime, data "
                           "FROM events LIMIT 1;")
            .has_value());
  }
  Datastore store = open();
  auto stored = store.insert_events("b", {make_event(2, Json::object())});
  ASSERT_TRUE(stored.has_value()) << to_string(stored.error());
  // Only the limit is checked, not an exact id: what matters is that inserting works again.
  EXPECT_LE(*stored->at(0).id, models::kMaxEventId);
  auto all = store.get_events("b", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(all.has_value());
  // One original event, two planted and one new. The repair must move events, not delete them.
  EXPECT_EQ(all->size(), 4u);
  for (const models::Event& e : *all) EXPECT_LE(*e.id, models::kMaxEventId);
  ASSERT_TRUE(store.close().has_value());
}

// A second connection on the store's file that holds its write lock until released. The worker's
// own connection stops waiting for locks, so its BEGIN IMMEDIATE fails at once.
struct WriteLockHolder {
  std::string path;
  std::optional<SqliteConnection> conn;

  void take(SqliteConnection& worker_conn) {
    // With no waiting time the worker's BEGIN fails at once while the lock is held, so the retry
    // logic is reached without real delays.
    ASSERT_TRUE(worker_conn.set_busy_timeout(0).has_value());
    auto opened = SqliteConnection::open(path, SqliteConnection::kOpenReadWrite);
    ASSERT_TRUE(opened.has_value());
    conn.emplace(std::move(*opened));
    // IMMEDIATE takes the write lock now, not at the first write. on_open runs before the worker
    // begins its own transaction, so the worker's first BEGIN already meets the lock.
    ASSERT_TRUE(conn->execute("BEGIN IMMEDIATE").has_value());
  }
  // Does nothing if the lock was never taken. Call it once only: a second COMMIT would find no
  // transaction and fail the assertion.
  void release() {
    if (conn) {
      ASSERT_TRUE(conn->execute("COMMIT").has_value());
    }
  }
};

TEST_F(WorkerTest, AFailedBeginIsRetriedAfterOneSecondWithANewStartTime) {
  LogCapture logs;
  auto holder = std::make_shared<WriteLockHolder>(WriteLockHolder{path_, std::nullopt});
  // Filled on the worker thread and read by the test only after a reply that cannot come before
  // the retries are over, so no mutex is needed.
  auto pauses = std::make_shared<std::vector<std::chrono::nanoseconds>>();
  WorkerOptions options;
  options.on_open = [holder](SqliteConnection& conn) { holder->take(conn); };
  // Runs on the worker thread between two attempts.
  options.sleep = [holder, pauses, clock = clock_](std::chrono::nanoseconds pause) mutable {
    // Replaces the real pause, so the test takes no seconds. The captured clock is a copy but
    // shares its time with clock_, and setting it moves the time the worker reads. The lock goes
    // after the second pause, so the third attempt succeeds.
    pauses->push_back(pause);
    clock.set(10s);
    if (pauses->size() == 2) holder->release();
  };
  Datastore store = open(std::move(options));
  // Served once the lock is gone, in the transaction begun at time 10 s.
  ASSERT_TRUE(store.set_key_value("settings.a", "1").has_value());
  EXPECT_EQ(*pauses, (std::vector<std::chrono::nanoseconds>{1s, 1s}));
  const std::string line =
      "[error] [zv_datastore::worker] Unable to start transaction! database is locked";
  const std::string text = logs.text();
  // Finds the first message and then searches on from its end, so that one line cannot be counted
  // as two.
  const std::size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(line, first + line.size()), std::string::npos) << "one line per attempt";
  // 24 s is 14 s after the transaction's own start: still open.
  clock_.set(24s);
  // Had the start time been taken before the retries, at 0, an age of 24 s would force a commit
  // here and the file would not stay empty.
  ASSERT_TRUE(store.set_key_value("settings.b", "2").has_value());
  barrier(store);
  EXPECT_EQ(committed_rows("key_value"), 0);
  // Measured from the start at 10 s this is 15 s and one nanosecond, just over the limit, so all
  // three settings reach the file.
  clock_.set(25s + 1ns);
  ASSERT_TRUE(store.set_key_value("settings.c", "3").has_value());
  barrier(store);
  EXPECT_EQ(committed_rows("key_value"), 3);
}

// A program that ends while another holds the database: the requests waiting for a transaction
// fail at once instead of waiting for BEGIN to succeed.
TEST_F(WorkerTest, AStoreThatIsClosingGivesUpABeginThatFails) {
  LogCapture logs;
  auto holder = std::make_shared<WriteLockHolder>(WriteLockHolder{path_, std::nullopt});
  auto started = std::make_shared<std::promise<void>>();
  WorkerOptions options;
  options.on_open = [holder](SqliteConnection& conn) { holder->take(conn); };
  // The hook runs once per failed attempt, but a promise can be set only once and throws the
  // second time; the flag guards that. It sits behind a shared_ptr because a once_flag cannot be
  // copied, while a std::function needs a copyable target. The real 10 ms sleep keeps the retries
  // from spinning.
  options.sleep = [started, once = std::make_shared<std::once_flag>()](std::chrono::nanoseconds) {
    std::call_once(*once, [&] { started->set_value(); });
    std::this_thread::sleep_for(10ms);
  };
  Datastore store = open(std::move(options));
  // get_buckets() blocks until answered, so it runs on another thread with its own copy of the
  // handle. The wait on the next line makes sure that a BEGIN has already failed before anything
  // is checked.
  auto waiting = std::async(std::launch::async, [store] { return store.get_buckets(); });
  started->get_future().wait();
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "the request did not wait";
  // Does not need a reply, which the worker could not give while it is still trying to begin.
  store.begin_closing();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get().has_value());
  // The worker has given up by now, so there is nothing left to carry out a close.
  EXPECT_FALSE(store.close().has_value());
  EXPECT_NE(logs.text().find("The store is closing and no transaction can begin"),
            std::string::npos);
  holder->release();
}

// Points XDG_DATA_HOME at `dir` for the life of the object.
class DataHomeOverride : zv::testing::ScopedEnv {
 public:
  explicit DataHomeOverride(const fs::path& dir) : ScopedEnv("XDG_DATA_HOME", dir.string()) {}
};

TEST_F(WorkerTest, ALegacyImportThatCannotBeginEndsTheWorker) {
  LogCapture logs;
  // Points at a folder that holds no legacy data, so the run does not depend on what the user's
  // real data folder contains.
  DataHomeOverride data_home(dir_ / "empty-data");
  auto holder = std::make_shared<WriteLockHolder>(WriteLockHolder{path_, std::nullopt});
  WorkerOptions options;
  options.on_open = [holder](SqliteConnection& conn) { holder->take(conn); };
  options.clock = clock_.function();
  // Calls spawn_worker() directly because open() passes false for the legacy import; the clock
  // therefore had to be set by hand.
  Datastore store = spawn_worker(DatastoreMethod::File(path_), true, std::move(options)).value();
  auto result = store.get_buckets();
  ASSERT_FALSE(result.has_value());
  // Either text is right, depending on timing: the worker may be gone before the request is sent,
  // or may end while the request is waiting for its answer.
  EXPECT_TRUE(result.error().text().starts_with("Failed to send request, datastore worker is "
                                                "gone: SendError") ||
              result.error().text().starts_with(
                  "Failed to receive response, datastore worker died while handling request: "
                  "RecvError"))
      << result.error().text();
  EXPECT_NE(logs.text().find("[error] [zv_datastore::worker] Unable to start immediate "
                             "transaction on SQLite database! database is locked"),
            std::string::npos)
      << logs.text();
  holder->release();
}

// Settings rows under "locked." refuse to be written or deleted.
void lock_settings(SqliteConnection& conn) {
  // RAISE(ABORT) undoes the one statement and leaves the surrounding transaction open, so earlier
  // and later writes can still be committed. TEMP triggers belong to the worker's connection
  // alone.
  ASSERT_TRUE(conn.execute_batch(
                      "CREATE TEMP TRIGGER no_insert BEFORE INSERT ON main.key_value "
                      "WHEN NEW.key LIKE 'locked.%' BEGIN SELECT RAISE(ABORT, 'locked row'); END;"
                      "CREATE TEMP TRIGGER no_delete BEFORE DELETE ON main.key_value "
                      "WHEN OLD.key LIKE 'locked.%' BEGIN SELECT RAISE(ABORT, 'locked row'); END;")
                  .has_value());
}

TEST_F(WorkerTest, FailedSettingWritesAreRepliesAndTheWorkerGoesOn) {
  WorkerOptions options;
  options.on_open = [](SqliteConnection& conn) {
    // A row that can no longer be deleted once the trigger is in place.
    ASSERT_TRUE(conn.execute("INSERT INTO key_value VALUES ('locked.a', '1', 0)").has_value());
    // Must come after the row above is written, since the insert trigger would refuse that row as
    // well.
    lock_settings(conn);
  };
  Datastore store = open(std::move(options));
  auto deleted = store.delete_key_value("locked.a");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error(),
            DatastoreError::internal_error("Error deleting value from database: locked row"));
  auto written = store.set_key_value("locked.b", "2");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, DatastoreErrorKind::InternalError);
  EXPECT_NE(written.error().text().find("locked row"), std::string::npos);
  // The store still serves, and its open transaction still commits.
  ASSERT_TRUE(store.set_key_value("settings.ok", "3").has_value());
  ASSERT_TRUE(store.force_commit().has_value());
  // The row planted at opening and "settings.ok": the refused write left nothing behind, and the
  // refused deletion removed nothing.
  EXPECT_EQ(committed_rows("key_value"), 2);
  EXPECT_EQ(store.get_key_value("locked.a"), "1");
}

// --- Privacy filters through the worker ---

TEST_F(WorkerTest, FiltersApplyToInsertsAndHeartbeats) {
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  ASSERT_TRUE(store
                  .set_key_value(kFilters, R"([
    {"enabled":true,"field":"title","pattern":"secret","action":"drop"},
    {"enabled":true,"field":"url","pattern":"token=","action":"redact","replacement":"[hidden]"}
  ])")
                  .has_value());
  // The first event matches the drop rule and goes; the second matches neither rule; the third is
  // redacted. The whole "url" value becomes "[hidden]", not just the part that matched.
  auto stored = store.insert_events(
      "b", {make_event(0, Json{{"title", "a secret"}}), make_event(1, Json{{"title", "fine"}}),
            make_event(2, Json{{"url", "x?token=1"}})});
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[0].data, (Json{{"title", "fine"}}));
  EXPECT_EQ((*stored)[1].data, (Json{{"url", "[hidden]"}}));

  // Every event dropped: an empty reply, nothing written, no bucket check.
  auto none = store.insert_events("no-such-bucket", {make_event(3, Json{{"title", "secret"}})});
  // Filtering comes before the bucket is looked up, so with no event left even an unknown bucket
  // gives success and an empty list.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(store.get_event_count("b", {}, {}), 2);

  // After an insert the bucket has no remembered heartbeat: a dropped one comes back as sent.
  models::Event secret = make_event(10, Json{{"title", "secret"}}, 0);
  auto echoed = store.heartbeat("b", secret, 5.0);
  ASSERT_TRUE(echoed.has_value());
  // No id means the event was not stored; the caller gets back what it sent.
  EXPECT_FALSE(echoed->id.has_value());
  EXPECT_EQ(echoed->data, secret.data);

  auto last = store.heartbeat("b", make_event(20, Json{{"url", "a?token=2"}}, 0), 5.0);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->data, (Json{{"url", "[hidden]"}}));
  // Now a heartbeat is remembered, so a dropped one is answered with that last stored event, its
  // id and redacted data unchanged, in place of an echo.
  auto remembered = store.heartbeat("b", make_event(21, Json{{"title", "secret"}}, 0), 5.0);
  ASSERT_TRUE(remembered.has_value());
  EXPECT_EQ(remembered->id, last->id);
  EXPECT_EQ(remembered->data, last->data);
  // Two events from the insert and one heartbeat; the dropped heartbeats added none.
  EXPECT_EQ(store.get_event_count("b", {}, {}), 3);

  auto unknown = store.heartbeat("no-such-bucket", secret, 5.0);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->data, secret.data);
}

struct ReloadCase {
  std::string name;
  std::string key;  // the setting written (or deleted when `value` is empty)
  std::string value;
  bool dropped_after;    // whether an event titled "x" is still dropped afterwards
  std::string log_line;  // a line the change must log, if any
};

class FilterReloadTest : public WorkerTest, public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(FilterReloadTest, ChangesTheRulesOnlyThroughTheExactKey) {
  const ReloadCase& c = GetParam();
  LogCapture logs;
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  ASSERT_TRUE(store
                  .set_key_value(kFilters,
                                 R"([{"enabled":true,"field":"t","pattern":"x","action":"drop"}])")
                  .has_value());
  // Shows that the rule works before the change, so that a different result afterwards is due to
  // the change.
  ASSERT_TRUE(store.insert_events("b", {make_event(0, Json{{"t", "x"}})})->empty());
  if (c.value.empty()) {
    ASSERT_TRUE(store.delete_key_value(c.key).has_value());
  } else {
    ASSERT_TRUE(store.set_key_value(c.key, c.value).has_value());
  }
  // The rules are also read again on request. This must come to the same result as the write
  // itself, including the cases where a bad value has to leave the old rules in force.
  ASSERT_TRUE(store.reload_privacy_filters().has_value());
  auto stored = store.insert_events("b", {make_event(1, Json{{"t", "x"}})});
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->empty(), c.dropped_after);
  if (!c.log_line.empty()) {
    EXPECT_NE(logs.text().find(c.log_line), std::string::npos) << logs.text();
  }
}

// A list is taken or refused as a whole. "[]" is valid and removes the rules, while a value that
// cannot be parsed keeps the old ones. The rule with the pattern "(" is disabled, yet its broken
// regex still causes the list to be refused.
INSTANTIATE_TEST_SUITE_P(
    Changes, FilterReloadTest,
    ::testing::Values(
        ReloadCase{"DeletedSettingEmptiesTheRules", kFilters, "", false, ""},
        ReloadCase{"EmptyListDisablesFiltering", kFilters, "[]", false, ""},
        ReloadCase{"InvalidListKeepsThePreviousRules", kFilters, R"({"enabled":true})", true,
                   "[warning] [zv_datastore::worker] Failed to parse privacy_filters setting: "
                   "Failed to parse privacy filter rules: invalid type: map, expected a sequence "
                   "at line 1 column 1"},
        ReloadCase{"InvalidRuleKeepsThePreviousRules", kFilters,
                   R"([{"enabled":false,"field":"t","pattern":"(","action":"drop"}])", true,
                   "Failed to parse privacy_filters setting: Rule with pattern ( has an invalid "
                   "regex"},
        ReloadCase{"OtherCaseOfTheKeyChangesNothing", "Settings.privacy_filters", "[]", true, ""},
        ReloadCase{"NewRulesReplaceOld", kFilters,
                   R"([{"enabled":true,"field":"t","pattern":"y","action":"drop"}])", false, ""}),
    [](const auto& info) { return info.param.name; });

// --- Opening ---

TEST_F(WorkerTest, OpeningLogsNoWalWarningForMemoryOrFileStores) {
  LogCapture logs;
  for (DatastoreMethod method : {DatastoreMethod::Memory(), DatastoreMethod::File(path_)}) {
    Datastore store = spawn_worker(method, false, {}).value();
    ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
    ASSERT_TRUE(store.close().has_value());
  }
  // An in-memory SQLite database cannot use WAL and reports another journal mode, which must not
  // be logged as a failure to enable it.
  EXPECT_EQ(logs.text().find("Failed to enable WAL"), std::string::npos);
}

TEST_F(WorkerTest, AStoreThatCannotOpenFailsEveryRequestWithTheChannelTexts) {
  LogCapture logs;
  // SQLite creates a missing file but not a missing folder, so the open fails. spawn_worker()
  // still returns a handle, and the error appears in the replies and the log.
  Datastore store =
      spawn_worker(DatastoreMethod::File((dir_ / "missing" / "x.db").string()), false, {}).value();
  // Asked twice because the first request may race with the end of the worker; the second must
  // fail as well and not hang.
  for (int i = 0; i < 2; ++i) {
    auto result = store.get_buckets();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().text().starts_with("Failed to send request, datastore worker is "
                                                  "gone: SendError") ||
                result.error().text().starts_with(
                    "Failed to receive response, datastore worker died while handling request: "
                    "RecvError"))
        << result.error().text();
  }
  EXPECT_NE(logs.text().find("[error] [zv_datastore::worker] Failed to create datastore: "),
            std::string::npos)
      << logs.text();
}

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(WorkerTest, ReadOnlyStoreReadsACopyAndRefusesWrites) {
  {
    Datastore store = open();
    ASSERT_TRUE(store.create_bucket(make_bucket("peer-bucket")).has_value());
    ASSERT_TRUE(store.insert_events("peer-bucket", make_events(3)).has_value());
    ASSERT_TRUE(store.close().has_value());
  }
  // Wait until the writer's connection has closed and folded its journal into the file.
  for (int i = 0; i < 3000 && fs::exists(path_ + "-wal"); ++i) std::this_thread::sleep_for(10ms);
  // The blank, "%", "?" and "#" all have a meaning in a SQLite file URI, where "?" begins the
  // parameters and "#" cuts off the rest. The path must reach the right file all the same.
  const fs::path copy = dir_ / "peer 100%?x#1.db";
  // Copied only after the -wal file is gone; before that, committed rows could still sit there and
  // be missing from a copy of the main file alone.
  fs::copy_file(path_, copy);
  const std::string before = file_bytes(copy);

  Datastore peer = spawn_worker(DatastoreMethod::FileReadOnly(copy.string()), false, {}).value();
  auto buckets = peer.get_buckets();
  ASSERT_TRUE(buckets.has_value()) << to_string(buckets.error());
  ASSERT_EQ(buckets->count("peer-bucket"), 1u);
  EXPECT_EQ(peer.get_event_count("peer-bucket", {}, {}), 3);
  EXPECT_EQ(peer.get_events("peer-bucket", {}, {}, {})->size(), 3u);
  auto created = peer.create_bucket(make_bucket("new"));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind, DatastoreErrorKind::InternalError);
  EXPECT_FALSE(peer.insert_events("peer-bucket", make_events(1)).has_value());
  EXPECT_FALSE(peer.set_key_value("settings.x", "1").has_value());
  ASSERT_TRUE(peer.close().has_value());
  // After reads and three refused writes the bytes must be identical, and no journal file may have
  // appeared beside the copy.
  EXPECT_EQ(file_bytes(copy), before);
  EXPECT_FALSE(fs::exists(copy.string() + "-wal"));
}

TEST_F(WorkerTest, ReadOnlyConnectionTreatsTheFileAsUntrusted) {
  {
    auto conn = SqliteConnection::open(
        path_, SqliteConnection::kOpenReadWrite | SqliteConnection::kOpenCreate);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->execute("CREATE TABLE t (x INTEGER)").has_value());
  }
  auto conn = open_read_only_connection(path_);
  ASSERT_TRUE(conn.has_value()) << conn.error().text();
  for (int option : {SQLITE_DBCONFIG_DEFENSIVE, SQLITE_DBCONFIG_TRUSTED_SCHEMA,
                     SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION}) {
    int value = -1;
    // A value of -1 asks for the current setting without changing it.
    ASSERT_EQ(sqlite3_db_config(conn->handle(), option, -1, &value), SQLITE_OK);
    // The defensive setting must be on and the other two off, so one comparison covers all three.
    EXPECT_EQ(value, option == SQLITE_DBCONFIG_DEFENSIVE ? 1 : 0) << option;
  }
  EXPECT_FALSE(conn->execute("INSERT INTO t VALUES (1)").has_value());
  // Opening read-only must not create a missing file.
  EXPECT_FALSE(open_read_only_connection((dir_ / "absent.db").string()).has_value());
}

TEST_F(WorkerTest, ReadOnlyStoreRunsNoMigrations) {
  // SQLite accepts a file of zero bytes as an empty database, so the open itself can work and a
  // migration would have something to write to. The size check at the end shows that none did.
  std::ofstream(dir_ / "empty.db").close();
  Datastore store =
      spawn_worker(DatastoreMethod::FileReadOnly((dir_ / "empty.db").string()), false, {}).value();
  auto result = store.get_buckets();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().text().starts_with("Failed to"));
  EXPECT_EQ(fs::file_size(dir_ / "empty.db"), 0u);
}

// Another device's file with a damaged page anywhere: a read that meets it fails as a whole, never
// returning the events before the damage as if they were all; closing the store is quiet.
TEST_F(WorkerTest, AReadOnlyReadThatMeetsADamagedPageFailsWholeAndClosesQuietly) {
  {
    Datastore store = open();
    ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
    std::vector<models::Event> events;
    for (int i = 0; i < 3000; ++i) {
      events.push_back(
          make_event(i, Json{{"title", "a fairly long window title " + std::to_string(i)}}));
    }
    ASSERT_TRUE(store.insert_events("b", events).has_value());
    ASSERT_TRUE(store.close().has_value());
  }
  for (int i = 0; i < 3000 && fs::exists(path_ + "-wal"); ++i) std::this_thread::sleep_for(10ms);
  const std::string whole = file_bytes(path_);
  constexpr std::size_t kPage = 4096;
  // Guards the loop below: with only a few pages it would end early and prove little.
  ASSERT_GT(whole.size() / kPage, 40u);
  int failed = 0;
  // Page index 0 holds the database header and the schema, so it is left alone. Each later page is
  // overwritten in a copy of its own, which keeps the damages apart.
  for (std::size_t page = 1; page < whole.size() / kPage; ++page) {
    std::string damaged = whole;
    for (std::size_t i = 0; i < kPage; ++i) damaged[page * kPage + i] = static_cast<char>(i * 7);
    const fs::path copy = dir_ / ("damaged-" + std::to_string(page) + ".db");
    std::ofstream(copy, std::ios::binary) << damaged;
    auto peer = spawn_worker(DatastoreMethod::FileReadOnly(copy.string()), false, {}).value();
    // A store that cannot even read its buckets does not start; that is the opening's error.
    if (!peer.get_buckets()) continue;
    // Capturing starts after the opening, so only messages from the read and the close are judged.
    LogCapture log;
    auto read = peer.get_events("b", {}, {}, {});
    // A read may succeed if it never meets the damaged page, but then it must return all 3000
    // events. A shorter list is the one outcome that is not allowed.
    if (read) {
      EXPECT_EQ(read->size(), 3000u) << "page " << page << ": a partial list";
    } else {
      ++failed;
      EXPECT_TRUE(read.error().text().starts_with("Failed to")) << read.error().text();
    }
    EXPECT_TRUE(peer.close().has_value()) << "page " << page;
    EXPECT_FALSE(log.contains("[error]")) << "page " << page << ": " << log.text();
  }
  EXPECT_GT(failed, 20) << "most pages hold events of the bucket";

  // A row whose data is no JSON object fails the read of the bucket too.
  {
    SqliteConnection conn = observer();
    // Here the database file is sound and only the content of one row is bad, so the failure must
    // come from reading the event and not from SQLite.
    ASSERT_TRUE(conn.execute("UPDATE events SET data = 'not json' WHERE id = 1500").has_value());
  }
  auto peer = spawn_worker(DatastoreMethod::FileReadOnly(path_), false, {}).value();
  auto read = peer.get_events("b", {}, {}, {});
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().text().starts_with("Corrupt event in bucket b: "))
      << read.error().text();
  EXPECT_TRUE(peer.close().has_value());
}

// A file that holds pages of two versions (a copy taken while its device wrote it) can read
// without an error and yet leave events out; counting through both indexes tells it.
TEST_F(WorkerTest, PagesOfTwoVersionsAreToldByTheTwoIndexes) {
  auto titled = [](int from, int n) {
    std::vector<models::Event> events;
    for (int i = from; i < from + n; ++i) {
      // Starting every two seconds and lasting one leaves a gap between events, so a start time
      // given as a limit falls clearly on one side of each event.
      events.push_back(
          make_event(2 * i, Json{{"title", "a fairly long window title " + std::to_string(i)}}));
    }
    return events;
  };
  auto settle = [&] {
    for (int i = 0; i < 3000 && fs::exists(path_ + "-wal"); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  };
  {
    Datastore store = open();
    ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
    ASSERT_TRUE(store.insert_events("b", titled(0, 3000)).has_value());
    ASSERT_TRUE(store.close().has_value());
  }
  settle();
  const std::string older = file_bytes(path_);
  {
    Datastore store = open();
    ASSERT_TRUE(store.insert_events("b", titled(3000, 3000)).has_value());
    ASSERT_TRUE(store.close().has_value());
  }
  settle();
  const std::string newer = file_bytes(path_);
  constexpr std::size_t kPage = 4096;
  int told = 0;
  for (std::size_t page = 1; page < older.size() / kPage; ++page) {
    // A page that is the same in both versions would just rebuild the newer file, so it proves
    // nothing and is skipped.
    if (older.compare(page * kPage, kPage, newer, page * kPage, kPage) == 0) continue;
    std::string mixed = newer;
    // Old and new page have the same length, so the file keeps its size and the other pages keep
    // their places.
    mixed.replace(page * kPage, kPage, older, page * kPage, kPage);
    const fs::path copy = dir_ / ("mixed-" + std::to_string(page) + ".db");
    std::ofstream(copy, std::ios::binary) << mixed;
    auto peer = spawn_worker(DatastoreMethod::FileReadOnly(copy.string()), false, {}).value();
    if (!peer.get_buckets()) continue;
    auto counted = peer.count_through_both_indexes("b", std::nullopt);
    // The limit is well above the 6000 stored events, so a short result can only come from the
    // mixed pages.
    auto read = peer.get_events("b", {}, {}, 10'000);
    // For each mixed file, either the count reports that the indexes disagree, or a read that
    // succeeds returns just as many events as were counted. A count that agrees while events are
    // missing fails the test.
    if (!counted) {
      ++told;
      EXPECT_TRUE(
          counted.error().text().starts_with("The two event indexes of bucket b "
                                             "disagree: they hold "))
          << counted.error().text();
    } else if (read) {
      EXPECT_EQ(static_cast<int64_t>(read->size()), *counted) << "page " << page;
    }
    (void)peer.close();
  }
  // At least one mixed file must be told apart, or the loop would have passed without testing the
  // disagreement at all.
  EXPECT_GT(told, 0);
  auto whole = spawn_worker(DatastoreMethod::FileReadOnly(path_), false, {}).value();
  EXPECT_EQ(whole.count_through_both_indexes("b", std::nullopt), 6000);
  // The limit is 11980 s. Events 5990 to 5999 start there or later, which is ten; event 5989 ended
  // at 11979 s and is left out.
  EXPECT_EQ(whole.count_through_both_indexes("b", make_event(2 * 5990, {}).timestamp), 10);
  (void)whole.close();
}

TEST_F(WorkerTest, LegacyImportRunsOnceIntoANewStoreWhenAsked) {
  const fs::path legacy_dir = dir_ / "data" / "zorvek" / "zv-server";
  fs::create_directories(legacy_dir);
  {
    // Builds a legacy database with one bucket and one event. The connection is closed at the end
    // of the block, before a worker looks for the file.
    auto legacy =
        SqliteConnection::open((legacy_dir / "peewee-sqlite.v2.db").string(),
                               SqliteConnection::kOpenReadWrite | SqliteConnection::kOpenCreate);
    ASSERT_TRUE(legacy.has_value());
    ASSERT_TRUE(legacy
                    ->execute_batch(
                        "CREATE TABLE bucketmodel (key INTEGER PRIMARY KEY, id TEXT, type TEXT, "
                        "client TEXT, hostname TEXT, created TEXT);"
                        "CREATE TABLE eventmodel (id INTEGER PRIMARY KEY, bucket_id INTEGER, "
                        "timestamp TEXT, duration REAL, datastr TEXT);"
                        "INSERT INTO bucketmodel VALUES (1, 'old', 'afk', 'c', 'h', "
                        "'2020-01-01T00:00:00+00:00');"
                        "INSERT INTO eventmodel VALUES (1, 1, '2020-01-01T00:00:01+00:00', 2.5, "
                        "'{\"a\":1}');")
                    .has_value());
  }
  zv::testing::ScopedEnv data_home("XDG_DATA_HOME", (dir_ / "data").string());

  // Both stores are new and see the same legacy file, so the flag alone decides whether its bucket
  // turns up.
  for (bool flag : {false, true}) {
    const std::string path = (dir_ / (flag ? "with.db" : "without.db")).string();
    Datastore store = spawn_worker(DatastoreMethod::File(path), flag, {}).value();
    auto buckets = store.get_buckets();
    ASSERT_TRUE(buckets.has_value());
    EXPECT_EQ(buckets->count("old"), flag ? 1u : 0u);
    if (flag) {
      EXPECT_EQ(store.get_event_count("old", {}, {}), 1);
    }
    ASSERT_TRUE(store.close().has_value());
  }
  // An existing store is not new: a second open imports nothing again.
  Datastore again =
      spawn_worker(DatastoreMethod::File((dir_ / "with.db").string()), true, {}).value();
  // A second import would have shown up as a count of 2.
  EXPECT_EQ(again.get_event_count("old", {}, {}), 1);
}

// --- Export ---

struct ExportCase {
  std::string name;
  std::vector<std::string> buckets;
  std::optional<std::string> requested;
  std::optional<std::string> name_hint;
  std::size_t exported;
};

class ExportTest : public WorkerTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportTest, StreamsTheDocumentAndNamesIt) {
  const ExportCase& c = GetParam();
  Datastore store = open();
  for (const std::string& id : c.buckets) {
    ASSERT_TRUE(store.create_bucket(make_bucket(id)).has_value());
    ASSERT_TRUE(store.insert_events(id, make_events(2)).has_value());
  }
  // The file is handed over to the worker and comes back in the result, so the test reads it from
  // there.
  auto result = store.export_buckets(c.requested, ExportFile(std::tmpfile()));
  ASSERT_TRUE(result.has_value()) << to_string(result.error());
  EXPECT_EQ(result->name_hint, c.name_hint);
  ASSERT_NE(result->file, nullptr);
  // Writing left the position at the end; without going back the loop below would read nothing.
  std::rewind(result->file.get());
  std::string text;
  char buffer[4096];
  // fread() returns 0 at the end of the file, which ends the loop. The text is appended by length
  // and not as a C string.
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, result->file.get())) {
    text.append(buffer, n);
  }
  auto document = models::parse_json(text);
  ASSERT_TRUE(document.has_value()) << text;
  EXPECT_EQ((*document)["buckets"].size(), c.exported);
  for (auto& [id, bucket] : (*document)["buckets"].items()) {
    EXPECT_EQ(bucket["events"].size(), 2u) << id;
  }
}

// The hint is the bucket's name when exactly one bucket is exported, whether it was asked for or
// is the only one. With none or with several there is no hint.
INSTANTIATE_TEST_SUITE_P(
    Hints, ExportTest,
    ::testing::Values(ExportCase{"NoBuckets", {}, std::nullopt, std::nullopt, 0},
                      ExportCase{"OnlyBucketNamesTheExport", {"one"}, std::nullopt, "one", 1},
                      ExportCase{"SeveralBucketsNoName", {"a", "b"}, std::nullopt, std::nullopt, 2},
                      ExportCase{"RequestedBucket", {"a", "b"}, "b", "b", 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(WorkerTest, ExportThatCannotBeWrittenFails) {
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  // Linux provides this device to fail each write with "no space left". Buffered output is
  // accepted at first, so the error shows up when the buffer is flushed, as the expected text
  // says.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  auto result = store.export_buckets(std::nullopt, ExportFile(full));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            DatastoreError::internal_error("Failed to flush export: No space left on device"));
  // The store goes on.
  EXPECT_TRUE(store.get_bucket("b").has_value());
}

TEST_F(WorkerTest, ExportOfAnUnknownBucketFailsAndWritesNothing) {
  Datastore store = open();
  ASSERT_TRUE(store.create_bucket(make_bucket("b")).has_value());
  const fs::path target = dir_ / "export.json";
  auto result = store.export_buckets("nope", ExportFile(std::fopen(target.c_str(), "w")));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DatastoreError::no_such_bucket("nope"));
  // Opening with "w" already created the file, so a size of 0 shows that the bucket was checked
  // before any part of the document was written.
  EXPECT_EQ(fs::file_size(target), 0u);
}

}  // namespace
}  // namespace zv::datastore
