// Several devices share one sync folder, each its own zv-desktop --daemon with a home, profile and
// device id of its own, each syncing with zv-sync as a person runs it. What a shared folder sees of
// the devices' clocks and ids: an event stamped a year ahead, a clock set back six hours, two
// machines with one device id (a cloned disk), and a device whose id changed. Devices that need a
// host name of their own run zv-desktop and zv-sync in a user and UTS namespace carrying it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "models/json.h"
#include "models/json_forms.h"
#include "sync/sync_databases.h"
#include "sync/synced_bucket.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kProfile = "e2e";

// `n` events of one second, two seconds apart, from `from` on, with data {"i": first + k}.
std::vector<models::Event> series(int n, const models::DateTime& from, int first = 0) {
  std::vector<models::Event> events;
  for (int k = 0; k < n; ++k) {
    models::Event e;
    e.timestamp = models::datetime_add(from, models::duration_from_secs(2 * k));
    e.duration = models::duration_from_secs(1);
    e.data = {{"i", first + k}};
    events.push_back(std::move(e));
  }
  return events;
}

models::DateTime from_now(int64_t seconds) {
  return models::datetime_add(models::datetime_now(), models::duration_from_secs(seconds));
}

bool namespaces_work(const fs::path& dir) {
  Process probe("/usr/bin/unshare", {"--user", "--map-root-user", "--uts", "true"}, {}, dir);
  return probe.wait(10s) == 0;
}

class Device {
 public:
  Device(fs::path sync_dir, std::optional<std::string> hostname = std::nullopt)
      : sync_dir_(std::move(sync_dir)), hostname_(std::move(hostname)) {}

  void start() {
    desktop_.emplace(home_, std::vector<std::string>{"--daemon", "--profile", kProfile},
                     std::map<std::string, std::string>{}, wrapper());
    ASSERT_TRUE(desktop_->ready()) << desktop_->process->err();
  }
  void stop() {
    if (desktop_) desktop_->stop();
    desktop_.reset();
  }
  ~Device() { stop(); }

  fs::path data_folder() const { return home_.data() / "zorvek-e2e" / "zv-server-core"; }
  void set_device_id(const std::string& id) {
    fs::create_directories(data_folder());
    std::ofstream(data_folder() / "device_id") << id;
  }
  std::string device_id() const {
    auto info = models::read_info_json(get("/api/0/info"));
    EXPECT_TRUE(info.has_value());
    return info ? info->device_id : "";
  }
  std::string hostname() const {
    auto info = models::read_info_json(get("/api/0/info"));
    EXPECT_TRUE(info.has_value());
    return info ? info->hostname : "";
  }
  // This device's file as the daemon writes it.
  fs::path staging() const { return sync_dir_ / device_id() / "test.db"; }

  // zv-sync of this device: its profile, port and the shared folder, then `args`.
  RunOutcome zv_sync(std::vector<std::string> args) {
    std::vector<std::string> argv{"--profile",  kProfile,
                                  "--port",     std::to_string(desktop_->port),
                                  "--sync-dir", sync_dir_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    fs::path program = program_path("zv-sync");
    std::vector<std::string> wrap = wrapper();
    if (!wrap.empty()) {
      argv.insert(argv.begin(), program.string());
      argv.insert(argv.begin(), wrap.begin() + 1, wrap.end());
      program = wrap.front();
    }
    fs::path out_dir = home_.root() / ("zv-sync-" + std::to_string(++runs_));
    fs::create_directories(out_dir);
    return run_to_end(program, argv, home_.environment(), out_dir, 120s);
  }
  // A pass as the daemon makes it: pull, then push into <sync folder>/<device_id>/test.db.
  RunOutcome pass() {
    RunOutcome r = zv_sync({"sync", "--mode", "both"});
    EXPECT_EQ(r.code, 0) << r.all();
    return r;
  }

  void create_bucket(const std::string& id, const std::string& hostname) {
    auto answer = http_request(
        desktop_->port, "POST", "/api/0/buckets/" + id,
        R"({"client":"test","type":"currentwindow","hostname":")" + hostname + R"("})");
    ASSERT_EQ(answer.status, 200) << answer.body;
  }
  void insert(const std::string& id, const std::vector<models::Event>& events) {
    std::string body;
    models::write_event_list_json(body, events);
    auto answer = http_request(desktop_->port, "POST", "/api/0/buckets/" + id + "/events", body);
    ASSERT_EQ(answer.status, 200) << answer.body;
  }
  void heartbeat(const std::string& id, const models::Event& event) {
    std::string body;
    models::write_event_json(body, event);
    auto answer = http_request(desktop_->port, "POST",
                               "/api/0/buckets/" + id + "/heartbeat?pulsetime=0", body);
    ASSERT_EQ(answer.status, 200) << answer.body;
  }
  bool has_bucket(const std::string& id) const {
    return http_request(desktop_->port, "GET", "/api/0/buckets/" + id).status == 200;
  }
  std::vector<std::string> events(const std::string& id) const {
    auto events = models::read_event_list_json(get("/api/0/buckets/" + id + "/events"));
    EXPECT_TRUE(events.has_value()) << id;
    return events ? event_texts(*events) : std::vector<std::string>{};
  }
  // The events of bucket `id` in this device's file.
  std::vector<std::string> staged(const std::string& id) const {
    auto store = sync::new_read_only(staging().string());
    EXPECT_TRUE(store.has_value()) << staging();
    if (!store) return {};
    auto all = store->get_events_unclipped(id, {}, {}, {});
    (void)store->close();
    EXPECT_TRUE(all.has_value()) << id;
    return all ? event_texts(*all) : std::vector<std::string>{};
  }

 private:
  std::string get(const std::string& path) const {
    auto answer = http_request(desktop_->port, "GET", path);
    EXPECT_EQ(answer.status, 200) << path << answer.body;
    return answer.body;
  }
  std::vector<std::string> wrapper() const {
    if (!hostname_) return {};
    return {"/usr/bin/unshare",
            "--user",
            "--map-root-user",
            "--uts",
            "/bin/sh",
            "-c",
            "hostname \"$0\" && exec \"$@\"",
            *hostname_};
  }

  fs::path sync_dir_;
  std::optional<std::string> hostname_;
  TempHome home_;
  std::optional<Desktop> desktop_;
  int runs_ = 0;
};

class SyncDevices : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(sync_dir_); }
  bool namespaces() { return namespaces_work(folder_.path()); }

  zv::testing::TempDir folder_{"zv-devices-"};
  fs::path sync_dir_ = folder_.path() / "shared";
};

// Two devices: a, which records into its bucket window_a, and b, which pulls it.
class SyncClocks : public SyncDevices {
 protected:
  void SetUp() override {
    SyncDevices::SetUp();
    a_.start();
    b_.start();
    a_.create_bucket("window_a", "laptop-a");
  }
  // Both devices' copies are a's events: the staging file's and b's pulled bucket.
  void expect_copies(size_t count) {
    EXPECT_EQ(a_.staged("window_a").size(), count);
    EXPECT_EQ(a_.staged("window_a"), a_.events("window_a"));
    EXPECT_EQ(b_.events("window_a-synced-from-laptop-a"), a_.events("window_a"));
  }

  Device a_{sync_dir_}, b_{sync_dir_};
};

// An event stamped a year ahead hides nothing recorded after it, on either side, and no pass
// doubles anything.
TEST_F(SyncClocks, AnEventAYearAheadHidesNothingLater) {
  a_.insert("window_a", series(10, from_now(-7200)));
  a_.insert("window_a", series(1, from_now(365 * 86400), 1000));
  a_.pass();
  // Recorded after the event ahead, by a clock that is right.
  a_.insert("window_a", series(200, from_now(-3600), 10));
  RunOutcome pushed = a_.pass();
  RunOutcome pulled = b_.pass();
  expect_copies(211);
  for (const RunOutcome* r : {&pushed, &pulled}) {
    EXPECT_EQ(r->all().find("Older history"), std::string::npos) << r->all();
  }
  // Nothing new: nothing written twice.
  a_.pass();
  b_.pass();
  expect_copies(211);
}

// Events recorded after the clock went back six hours, and the one among them that grows, are
// published and pulled, once each.
TEST_F(SyncClocks, EventsRecordedAfterTheClockWentBackArePublishedAndPulled) {
  a_.insert("window_a", series(100, from_now(-3600)));
  a_.pass();
  b_.pass();
  expect_copies(100);
  // The clock goes back six hours: what it records next starts before what was published, and
  // the watcher's heartbeats extend the event it started then.
  const models::DateTime back = from_now(-3600 - 6 * 3600);
  a_.insert("window_a", series(100, back, 100));
  models::Event beat =
      series(1, models::datetime_add(back, models::duration_from_secs(400)), 500)[0];
  a_.heartbeat("window_a", beat);
  a_.pass();
  b_.pass();
  expect_copies(201);

  beat.duration = models::duration_from_secs(30);
  a_.heartbeat("window_a", beat);
  a_.pass();
  b_.pass();
  expect_copies(201);
}

// A cloned disk gives two machines one device id: neither pulls the other's data, and the daemons
// write one file. Both layouts name the other machine's file in the pass and in status.
TEST_F(SyncDevices, TwoMachinesWithOneDeviceIdAreNamed) {
  if (!namespaces()) GTEST_SKIP() << "no user namespaces here";
  Device alpha(sync_dir_, "alpha"), beta(sync_dir_, "beta");
  alpha.start();
  const std::string id = alpha.device_id();
  beta.set_device_id(id);
  beta.start();
  ASSERT_EQ(beta.device_id(), id);
  alpha.create_bucket("window_alpha", "alpha");
  alpha.insert("window_alpha", series(5, from_now(-600)));
  beta.create_bucket("window_beta", "beta");
  beta.insert("window_beta", series(5, from_now(-600)));

  // The daemons' layout: both write <sync folder>/<id>/test.db.
  alpha.pass();
  beta.pass();
  const std::string shared = "This device's file " + (sync_dir_ / id / "test.db").string() +
                             " holds buckets of another host that this device does not have: "
                             "[\"window_beta (host beta)\"]. Unless they were deleted here, "
                             "another machine uses this device's id " +
                             id;
  EXPECT_NE(alpha.pass().all().find(shared), std::string::npos);
  RunOutcome status = alpha.zv_sync({"status"});
  EXPECT_NE(status.out.find("  ! " + shared), std::string::npos) << status.out;

  // `zv-sync sync` writes <sync folder>/<host>/<id>/test.db: a folder per machine.
  alpha.zv_sync({"sync"});
  beta.zv_sync({"sync"});
  const std::string other = "This device's id " + id + " is also used by host 'beta' (" +
                            (sync_dir_ / "beta" / id / "test.db").string() +
                            "): two machines share one device id";
  RunOutcome synced = alpha.zv_sync({"sync"});
  EXPECT_EQ(synced.code, 0) << synced.all();
  EXPECT_NE(synced.all().find(other), std::string::npos) << synced.all();
  status = alpha.zv_sync({"status"});
  EXPECT_NE(status.out.find("  ! " + other), std::string::npos) << status.out;
  EXPECT_FALSE(alpha.has_bucket("window_beta-synced-from-beta"));
}

// A device whose id changed finds its own earlier file under the old id: it is named, and not
// pulled back while this device holds its history; other devices are pulled as before. A machine
// of that name that lacks the history (its data lost) pulls it back as another device's, named.
TEST_F(SyncDevices, ADeviceWhoseIdChangedDoesNotPullItsOwnHistoryBack) {
  Device a(sync_dir_), b(sync_dir_);
  a.start();
  b.start();
  const std::string host = a.hostname();
  const std::string bucket = "window_" + host;
  a.create_bucket(bucket, host);
  a.insert(bucket, series(50, from_now(-7200)));
  b.create_bucket("window_b", "laptop-b");
  b.insert("window_b", series(20, from_now(-7200)));
  a.pass();
  b.pass();
  const fs::path earlier = a.staging();
  const std::string earlier_id = a.device_id();

  // The id is made anew: the device_id file is gone when zv-desktop starts.
  a.stop();
  fs::remove(a.data_folder() / "device_id");
  a.start();
  ASSERT_NE(a.device_id(), earlier_id);
  a.insert(bucket, series(10, from_now(-600), 50));
  RunOutcome passed = a.pass();
  const std::string named = "The file " + earlier.string() + " (device_id " + earlier_id +
                            ") holds this device's own buckets [\"" + bucket + "\"]";
  EXPECT_NE(passed.all().find(named + " and their newest events are already here"),
            std::string::npos)
      << passed.all();
  const std::string copy = bucket + "-synced-from-" + sync::sanitize_hostname(host);
  EXPECT_FALSE(a.has_bucket(copy)) << "no second copy of its own history";
  EXPECT_EQ(a.events("window_b-synced-from-laptop-b").size(), 20u);
  RunOutcome status = a.zv_sync({"status"});
  EXPECT_NE(status.out.find("  ! " + named + ": this device's own earlier file"), std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("skipped  this device's own earlier file (device_id " + earlier_id +
                            "): its newest events are already here"),
            std::string::npos)
      << status.out;

  Device fresh(sync_dir_);
  fresh.start();
  fresh.create_bucket(bucket, host);
  fresh.insert(bucket, series(5, from_now(-60), 100));
  RunOutcome restored = fresh.pass();
  EXPECT_NE(restored.all().find(named + ": this device's own earlier file under another device "
                                        "id, or a machine of the same name"),
            std::string::npos)
      << restored.all();
  EXPECT_EQ(fresh.events(copy), a.events(bucket));
}

}  // namespace
}  // namespace zv::e2e
