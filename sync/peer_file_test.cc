#include "sync/peer_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sync/bucket_sync.h"
#include "sync/testing/sync_test_stores.h"
#include "sync/testing/test_log.h"
#include "testing/temp_dir.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::event_at;
using testing::MemoryStore;

constexpr PeerQuiet kShortQuiet{20ms, 2000ms};

std::vector<models::Event> series(int n, int from = 0) {
  std::vector<models::Event> events;
  for (int i = from; i < from + n; ++i) events.push_back(event_at(2 * i, 1, {{"i", i}}));
  return events;
}

// Another device's file: its store writes and closes it, as that device's push does.
class PeerDevice {
 public:
  explicit PeerDevice(const fs::path& path) : path_(path) {
    fs::create_directories(path.parent_path());
  }
  void write(const std::vector<models::Event>& events) {
    auto store = datastore::new_datastore(path_.string(), false).value();
    if (!store.get_bucket("w")) {
      ASSERT_TRUE(store.create_bucket(testing::make_bucket("w")).has_value());
    }
    ASSERT_TRUE(store.insert_events("w", events).has_value());
    ASSERT_TRUE(store.close().has_value());
    for (int i = 0; i < 500 && fs::exists(path_.string() + "-wal"); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  OpenedPeer open() const {
    PeerOpenResult opened = open_peer_datastore(path_, kShortQuiet);
    EXPECT_TRUE(std::holds_alternative<PeerOpened>(opened));
    auto& ok = std::get<PeerOpened>(opened);
    return OpenedPeer{RemoteDb{"h", "dev", path_, 0}, std::move(ok.store), ok.identity};
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class PeerFile : public ::testing::Test {
 protected:
  zv::testing::TempDir tmp;
  PeerDevice device{tmp.path() / "dev" / "test.db"};
  MemoryStore local;
  testing::TestLog log;
};

TEST_F(PeerFile, ReadsAreTrustedOnlyWhileTheFileIsAsItWasOpened) {
  device.write(series(3));
  OpenedPeer peer = device.open();
  const PeerFileAccess access(peer, kShortQuiet);
  ASSERT_EQ(access.get_event_count("w"), 3);
  EXPECT_FALSE(access.changed_while_read());
  auto missing = access.get_events("nope", {}, {}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            "Could not read " + device.path().string() + ": NoSuchBucket(\"nope\")");
  EXPECT_FALSE(access.changed_while_read()) << "a failed read of a file as it was opened";

  // The device writes its file: what this store reads now is not trusted, whatever it is.
  std::this_thread::sleep_for(20ms);
  device.write(series(2, 10));
  auto stale = access.get_event_count("w");
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().text(),
            device.path().string() +
                " changed while it was read (its device or a file-sync tool is writing it)");
  EXPECT_TRUE(access.changed_while_read());
  ASSERT_TRUE(access.read_again());
  EXPECT_FALSE(access.changed_while_read());
  EXPECT_EQ(access.get_event_count("w"), 5);
  (void)peer.store.close();
}

// The device writes its file while a bucket is copied from it: the bucket is read again from the
// new file and arrives whole, once.
TEST_F(PeerFile, ABucketWrittenWhileItIsCopiedIsReadAgainAndArrivesWhole) {
  device.write(series(12'000));
  OpenedPeer peer = device.open();
  const PeerFileAccess file(peer, kShortQuiet);
  // The device writes its file as the third page of the copy is read.
  int reads = 0;
  const testing::HookedAccess source(
      file, [] { return true; },
      [&] {
        if (++reads != 3) return;
        std::this_thread::sleep_for(20ms);
        device.write(series(7, 20'000));
      });
  auto reports = sync_datastores(source, local.access, /*push=*/false, std::nullopt, {});
  ASSERT_TRUE(reports.has_value()) << reports.error();
  EXPECT_FALSE(source.changed_while_read());
  EXPECT_TRUE(
      log.contains("changed while it was read (its device or a file-sync tool is writing "
                   "it): reading bucket 'w' again"))
      << log.text();
  EXPECT_EQ(local.events("w-synced-from-h").size(), 12'007u);
  MemoryStore whole;
  whole.add_bucket("w");
  whole.add("w", series(12'000));
  whole.add("w", series(7, 20'000));
  EXPECT_EQ(local.events("w-synced-from-h"), whole.events("w"));
  (void)peer.store.close();
}

// A file that never stays the same while it is read is left for the next pass: no failure, and
// what was read is kept.
TEST_F(PeerFile, AFileThatKeepsChangingIsLeftForTheNextPass) {
  device.write(series(100));
  OpenedPeer peer = device.open();
  const PeerQuiet impatient{20ms, 60ms};
  const PeerFileAccess source(peer, impatient);
  std::atomic<bool> writing = true;
  std::thread writer([&] {
    for (int i = 0; writing; ++i) {
      std::ofstream(device.path(), std::ios::app | std::ios::binary) << char(i);
      std::this_thread::sleep_for(2ms);
    }
  });
  auto reports = sync_datastores(source, local.access, /*push=*/false, std::nullopt, {});
  writing = false;
  writer.join();
  // Whether the change came before the bucket list was read or after: nothing failed for it.
  if (reports) {
    EXPECT_TRUE(reports->empty());
  }
  EXPECT_TRUE(source.changed_while_read());
  EXPECT_FALSE(log.contains("[warning]")) << log.text();
  (void)peer.store.close();
}

}  // namespace
}  // namespace zv::sync
