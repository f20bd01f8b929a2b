// The data folder on a small file system of its own that fills up: every write answered 200 is
// in the store after the server is stopped and started again, writes that cannot be kept answer
// 507 with a message, and once room is made writes succeed again without a restart. The file
// system is a tmpfs mounted for the test; where mounting is not allowed the tests are skipped.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <regex>
#include <set>
#include <string>

#include "tests/harness.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBucket = R"({"client":"c","type":"t","hostname":"h"})";

// A tmpfs of `size` mounted over `folder` while the object lives.
class SmallFileSystem {
 public:
  SmallFileSystem(const TempHome& home, const fs::path& folder, const std::string& size)
      : home_(home), folder_(folder) {
    Process mount("/usr/bin/mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder.string()},
                  home.environment(), home.root());
    mounted_ = mount.wait(10s) == 0;
  }
  ~SmallFileSystem() {
    if (!mounted_) return;
    Process umount("/usr/bin/umount", {"-l", folder_.string()}, home_.environment(), home_.root());
    umount.wait(10s);
  }
  bool mounted() const { return mounted_; }

 private:
  const TempHome& home_;
  fs::path folder_;
  bool mounted_ = false;
};

// What the server answered: the ids of the writes answered 200, in order, and the refusals.
struct Tally {
  std::vector<int64_t> acknowledged;
  int refused = 0;
  int next = 0;
};

// One 2 KB insert per request and a heartbeat (always a new event) every fifth, until `refusals`
// more writes were refused or `requests` were sent. Every refusal is a 507 with a message.
void write_until(const Desktop& d, Tally& tally, int refusals, int requests) {
  const std::string filler(2000, 'x');
  const int refused_before = tally.refused;
  for (int i = 0; i < requests && tally.refused - refused_before < refusals; ++i) {
    const int n = tally.next++;
    const std::string ts = "2026-01-01T00:00:00Z";
    const std::string event = R"({"timestamp":")" + ts + R"(","duration":1,"data":{"n":)" +
                              std::to_string(n) + R"(,"f":")" + filler + R"("}})";
    HttpResult r =
        n % 5 == 4 ? http_request(d.port, "POST", "/api/0/buckets/b/heartbeat?pulsetime=0", event)
                   : http_request(d.port, "POST", "/api/0/buckets/b/events", "[" + event + "]");
    if (r.status == 200) {
      for (int64_t id : ids_of(r.body)) tally.acknowledged.push_back(id);
      continue;
    }
    ASSERT_EQ(r.status, 507) << r.body;
    EXPECT_NE(r.body.find("full"), std::string::npos) << r.body;
    ++tally.refused;
  }
}

std::set<int64_t> stored_ids(const Desktop& d) {
  HttpResult r = http_request(d.port, "GET", "/api/0/buckets/b/events");
  EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
  auto ids = ids_of(r.body);
  return {ids.begin(), ids.end()};
}

// The acknowledged writes that the store does not hold, in the order they were acknowledged.
std::vector<int64_t> missing_writes(const Desktop& d, const Tally& tally) {
  std::set<int64_t> present = stored_ids(d);
  std::vector<int64_t> missing;
  for (int64_t id : tally.acknowledged) {
    if (present.count(id) == 0) missing.push_back(id);
  }
  return missing;
}

// Only writes that were answered 507 were lost: one at a time, never a batch.
void expect_no_batch_lost(const std::string& log) {
  static const std::regex lost(R"re(\((\d+) events lost\))re");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), lost); it != std::sregex_iterator();
       ++it) {
    EXPECT_LE(std::stoi((*it)[1]), 1) << (*it)[0];
  }
}

class FullDisk : public ::testing::TestWithParam<int> {};

// Fills the disk and stops the server with the signal of the case; starts it again on the full
// disk; frees the ballast and writes on without a restart; stops and starts it once more.
TEST_P(FullDisk, NoAcknowledgedWriteIsLost) {
  const int sig = GetParam();
  const char* signal_name = sig == SIGTERM ? "SIGTERM" : "SIGKILL";
  TempHome home;
  SmallFileSystem disk(home, home.data(), "16m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  const fs::path ballast = home.data() / "ballast";
  zv::testing::write_file(ballast, std::string(12 << 20, 'b'));
  // Verbose: the store's lines below error level are logged too.
  const std::vector<std::string> args = {"--daemon", "--verbose"};
  auto stop = [&](Desktop& d) {
    d.process->signal(sig);
    ASSERT_TRUE(d.process->wait(30s).has_value());
  };

  Tally tally;
  {
    Desktop d(home, args);
    ASSERT_TRUE(d.ready()) << d.process->err();
    ASSERT_EQ(http_request(d.port, "POST", "/api/0/buckets/b", kBucket).status, 200);
    write_until(d, tally, 30, 6000);
    ASSERT_EQ(tally.refused, 30) << "the disk never filled";
    stop(d);
  }
  const std::string full_log = read_file(desktop_log(home));  // before a restart rotates it
  EXPECT_NE(full_log.find("Little room left for the database"), std::string::npos);
  expect_no_batch_lost(full_log);
  const size_t on_full_disk = tally.acknowledged.size();
  {
    // On the full disk nothing acknowledged is missing, whatever the signal: every write that
    // found too little room was answered after its commit.
    Desktop d(home, args);
    ASSERT_TRUE(d.ready()) << d.process->err();
    EXPECT_EQ(missing_writes(d, tally).size(), 0u);
    std::cout << "full disk, " << signal_name << " and restart: " << on_full_disk
              << " writes acknowledged, " << tally.refused << " refused (507), "
              << on_full_disk - missing_writes(d, tally).size() << " present\n";
    // Room again: writes succeed without a restart, and are batched again (as the open batch
    // that SIGKILL takes shows).
    fs::remove(ballast);
    const int refused = tally.refused;
    write_until(d, tally, 1, 300);
    EXPECT_EQ(tally.refused, refused) << "a write failed after room was made";
    stop(d);
  }
  Desktop d(home, args);
  ASSERT_TRUE(d.ready()) << d.process->err();
  std::vector<int64_t> missing = missing_writes(d, tally);
  std::cout << "room again, " << signal_name << " and restart: " << tally.acknowledged.size()
            << " writes acknowledged, " << tally.acknowledged.size() - missing.size()
            << " present\n";
  if (sig == SIGTERM) {
    EXPECT_TRUE(missing.empty());
  } else {
    // Only the open batch, which was never committed: the last writes, at most 101 of them.
    EXPECT_LE(missing.size(), 101u);
    std::vector<int64_t> last(tally.acknowledged.end() - missing.size(), tally.acknowledged.end());
    EXPECT_EQ(missing, last) << "a write before the open batch is missing";
  }
  EXPECT_EQ(d.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, FullDisk, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "Term" : "Kill");
                         });

}  // namespace
}  // namespace zv::e2e
