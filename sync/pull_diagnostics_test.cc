/*
 * Checks the texts of report_unpulled_peers word for word, and the rule of is_unselected_peer on
 * records built by hand. The report tests lay out small files in a temporary folder, where the
 * path gives the layout and device id and the second argument of make_file the size. They pass
 * "me" as the own device id unless the lack of one is the point. Whole lists are compared where
 * possible, so an extra, lost or reordered text fails too.
 */
#include "sync/pull_diagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "datastore/testing/sql_test_support.h"
#include "sync/testing/test_support.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using datastore::testing::TempDir;
using testing::make_file;

// Spells the sentence out here instead of sharing it with the code under test, so that a change of
// wording there fails the tests.
std::string zero_peers(const fs::path& root) {
  return "Found 0 remote db files to pull from " + root.string() +
         ". Zero peers in a configured sync dir is usually a layout or setup problem, not a no-op.";
}

// Starts from one 3-level peer and changes a single field in each copy, so each expectation rests
// on one condition of the rule.
TEST(IsUnselectedPeer, OnlyPeerDatabasesOutsideTheSelection) {
  FolderEntry peer;
  peer.path = "/s/h/d/a.db";
  peer.db_path = peer.path;
  peer.kind = EntryKind::Peer;
  peer.layout = EntryLayout::ThreeLevel;
  const PathSet none;
  const PathSet selected = {"/s/h/d/a.db"};
  EXPECT_TRUE(is_unselected_peer(peer, none, false));
  EXPECT_FALSE(is_unselected_peer(peer, selected, true));
  FolderEntry two_level = peer;
  two_level.layout = EntryLayout::TwoLevel;
  EXPECT_TRUE(is_unselected_peer(two_level, none, true));
  // The same record counted one step earlier; only the missing own device id makes the difference.
  EXPECT_FALSE(is_unselected_peer(two_level, none, false));
  FolderEntry own = peer;
  own.kind = EntryKind::OwnStaging;
  EXPECT_FALSE(is_unselected_peer(own, none, true));
  FolderEntry no_db = peer;
  no_db.db_path.reset();
  EXPECT_FALSE(is_unselected_peer(no_db, none, true));
}

// A folder that does not exist must read like an empty one, not like a failed scan.
TEST(ReportUnpulledPeers, NothingSelectedInAnEmptyOrMissingFolder) {
  TempDir tmp;
  for (const fs::path& root : {tmp.path(), tmp.path() / "absent"}) {
    EXPECT_EQ(
        report_unpulled_peers(root, std::string("me"), {}),
        (std::vector<std::string>{
            zero_peers(root), "  (sync directory is empty aside from what this process creates)"}));
  }
}

// The own database and a file that is no database both appear, each with its reason, because the
// zero-peers branch lists entries of every kind. The size shows as 3 B for the database and as a
// dash for the other file.
TEST(ReportUnpulledPeers, NothingSelectedListsEveryEntry) {
  TempDir tmp;
  const fs::path r = tmp.path();
  make_file(r / "host" / "me" / "test.db", 3);
  make_file(r / "notes.txt");
  EXPECT_EQ(report_unpulled_peers(r, std::string("me"), {}),
            (std::vector<std::string>{
                zero_peers(r),
                "  [own-staging  3-level] " + (r / "host" / "me" / "test.db").string() +
                    "  3 B\n    not pulled: own device_id, excluded from pull",
                "  [unrecognised -] " + (r / "notes.txt").string() +
                    "  -\n    not pulled: not a database",
            }));
}

// The two files have the same name but different device ids, d1 and d2, so neither the unselected
// list nor the repeated ids have anything to say.
TEST(ReportUnpulledPeers, AllSelectedGivesNothing) {
  TempDir tmp;
  const fs::path r = tmp.path();
  make_file(r / "host" / "d1" / "a.db");
  make_file(r / "host" / "d2" / "a.db");
  EXPECT_TRUE(report_unpulled_peers(r, std::string("me"),
                                    {r / "host" / "d1" / "a.db", r / "host" / "d2" / "a.db"})
                  .empty());
}

// d2.db is left unselected in all three calls. It is reported only in the first; a null id and an
// empty one must both silence it.
TEST(ReportUnpulledPeers, TwoLevelPeersCountOnlyWithAnOwnDeviceId) {
  TempDir tmp;
  const fs::path r = tmp.path();
  make_file(r / "host" / "d1" / "a.db");
  make_file(r / "d2" / "d2.db", 1);
  const std::vector<fs::path> selected = {r / "host" / "d1" / "a.db"};
  EXPECT_EQ(report_unpulled_peers(r, std::string("me"), selected),
            (std::vector<std::string>{
                "Found 1 peer db(s) that pull did not select:",
                "  [peer         2-level] " + (r / "d2" / "d2.db").string() + "  1 B"}));
  EXPECT_TRUE(report_unpulled_peers(r, std::nullopt, selected).empty());
  EXPECT_TRUE(report_unpulled_peers(r, std::string(), selected).empty());
}

// The 10-byte copy under old is reported twice: once as an unselected peer with its reason, and
// once through the group of d1, which counts the selected copy as well.
TEST(ReportUnpulledPeers, SetAsideDuplicateIsUnselectedAndGrouped) {
  TempDir tmp;
  const fs::path r = tmp.path();
  make_file(r / "laptop" / "d1" / "a.db", 20);
  make_file(r / "old" / "d1" / "a.db", 10);
  const auto texts = report_unpulled_peers(r, std::string("me"), {r / "laptop" / "d1" / "a.db"});
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Found 1 peer db(s) that pull did not select:",
                       "  [peer         3-level] " + (r / "old" / "d1" / "a.db").string() +
                           "  10 B\n    not pulled: duplicate device_id d1; pull keeps one db per "
                           "device id: test.db, else the largest (#683)",
                       "device_id d1 appears under 2 folders: laptop, old \u2014 pulling both can "
                       "truncate history (see #683)",
                   }));
}

TEST(ReportUnpulledPeers, DuplicateGroupsLabelTwoLevelEntriesByPath) {
  TempDir tmp;
  const fs::path r = tmp.path();
  make_file(r / "laptop" / "d1" / "a.db", 5);
  make_file(r / "d1" / "x.db", 5);
  make_file(r / "laptop" / "me" / "test.db", 5);
  make_file(r / "me" / "y.db", 1);
  const auto texts = report_unpulled_peers(r, std::string("me"), {r / "laptop" / "d1" / "a.db"});
  // Stops the test before texts.size() - 2 could wrap around on a shorter list.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2],
            "device_id d1 appears under 2 folders: " + (r / "d1" / "x.db").string() +
                ", laptop \u2014 pulling both can truncate history "
                "(see #683)");
  // The own staging database is grouped although it never counts as unselected.
  EXPECT_EQ(texts.back(), "device_id me appears under 2 folders: laptop, " +
                              (r / "me" / "y.db").string() +
                              " \u2014 pulling both can truncate history (see #683)");
  // The one unselected peer is d1/x.db. Neither file of the own id "me" is counted, though both
  // are in the last group.
  EXPECT_EQ(texts[0], "Found 1 peer db(s) that pull did not select:");
}

// Two files of one device in one folder (a conflict copy beside the sync file) are one folder;
// a partial download is listed as such and counts for no device.
TEST(ReportUnpulledPeers, FilesInOneFolderAreNotSeveralFoldersAndPartialCopiesAreNamed) {
  // The sizes rise from 20 to 40 bytes, so size alone would never choose test.db: the conflict
  // copy is larger and the partial download is the largest of the three.
  TempDir tmp;
  const fs::path r = tmp.path();
  make_file(r / "laptop" / "d1" / "test.db", 20);
  make_file(r / "laptop" / "d1" / "test.sync-conflict-1.db", 30);
  make_file(r / "laptop" / "d1" / "~test.db", 40);
  const auto texts = report_unpulled_peers(r, std::string("me"), {r / "laptop" / "d1" / "test.db"});
  EXPECT_EQ(
      texts,
      (std::vector<std::string>{
          "Found 1 peer db(s) that pull did not select:",
          "  [peer         3-level] " + (r / "laptop" / "d1" / "test.sync-conflict-1.db").string() +
              "  30 B\n    not pulled: duplicate device_id d1; pull keeps one db per "
              "device id: test.db, else the largest (#683)",
          "device_id d1 has several database files in " + (r / "laptop" / "d1").string() +
              " \u2014 pull reads one of them: test.db, else the largest (see #683)",
      }));
  // With a selection the report lists only unselected peers, so the partial file leaves no trace
  // in the texts. A scan of its own shows how it was classified.
  auto scanned = scan_sync_folder(r, std::string("me"));
  ASSERT_TRUE(scanned.has_value());
  auto partial = std::find_if(scanned->begin(), scanned->end(), [&](const FolderEntry& e) {
    return e.path == r / "laptop" / "d1" / "~test.db";
  });
  ASSERT_NE(partial, scanned->end());
  EXPECT_EQ(partial->kind, EntryKind::Unrecognised);
  EXPECT_EQ(partial->not_pulled,
            "a file-sync tool's partial or temporary copy (its name begins with '~')");
}

// The two d1 folders would give a repeated-id text if the report went on after the scan error, so
// the single text proves that it stops there.
TEST(ReportUnpulledPeers, AScanErrorIsTheOnlyText) {
  TempDir tmp;
  const fs::path r = tmp.path();
  make_file(r / "laptop" / "d1" / "a.db", 20);
  make_file(r / "old" / "d1" / "a.db", 10);
  fs::create_directories(r / "locked");
  fs::permissions(r / "locked", fs::perms::none);
  EXPECT_TRUE(testing::run_without_read_access(r, [&] {
    auto texts = report_unpulled_peers(r, std::string("me"), {});
    return texts ==
           std::vector<std::string>{"Could not scan sync dir " + r.string() + ": " +
                                    std::make_error_code(std::errc::permission_denied).message()};
  }));
  // Gives the folder its permissions back so that it can be read and removed again. The check
  // above is an EXPECT, not an ASSERT, so this line runs even when it fails.
  fs::permissions(r / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace zv::sync
