/*
 * Checks how peer database files are found, filtered and chosen under a sync folder. Most walk
 * cases build a small tree in a temporary folder, run one search over it and compare the paths
 * that come back; the others feed literal paths to the rules for filtering, deduplication and path
 * comparison. One walk takes files two levels down (device, file), the other three levels down
 * (host, device, file), and discover_peers joins both. Where a log capture is declared before a
 * call, the text logged, or its absence, is part of the result under test.
 */
#include "sync/remote_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "datastore/testing/sql_test_support.h"
#include "sync/testing/test_support.h"
#include "testing/temp_dir.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using datastore::testing::LogCapture;
using datastore::testing::TempDir;
using testing::make_file;

// The match is case-sensitive and needs a stem before the extension: `.old.db` has the stem
// `.old`, while `.db` alone is a hidden file without an extension, as std::filesystem sees it too.
TEST(DatabaseName, ExtensionIsExactlyDb) {
  EXPECT_TRUE(is_database_name("x.db"));
  EXPECT_TRUE(is_database_name(".old.db"));
  EXPECT_TRUE(is_database_name("a.b.db"));
  EXPECT_FALSE(is_database_name(".db"));
  EXPECT_FALSE(is_database_name("x.DB"));
  EXPECT_FALSE(is_database_name("x.db.bak"));
  EXPECT_FALSE(is_database_name("db"));
  EXPECT_FALSE(is_database_name("x."));
}

// What file-sync tools and editors name a file while they fetch or write it.
TEST(DatabaseName, TransferCopiesAreKnownByTheirNames) {
  // A leading '~' or '.' marks a copy, and so does a marker such as `part`, `partial`, `tmp` or
  // `crdownload` standing as its own dot-separated piece inside the name, in upper or lower case.
  const char* copies[] = {"~test.db",    ".test.db",           ".tool.test.db.tmp", "test.part.db",
                          "test.TMP.db", "test.db.partial.db", "x.crdownload.db",   "~$test.db"};
  for (const char* name : copies) EXPECT_TRUE(transfer_copy_reason(name).has_value()) << name;
  // A marker must be a whole piece after the first dot: `tmp.db` has it as the stem and
  // `my-part.db` only as the end of a longer word, so both count as databases. Conflict copies are
  // complete files and pass as well; choosing between them is left to the deduplication.
  const char* whole[] = {"test.db", "test.sync-conflict-20240501-101010-ABCDEFG.db",
                         "test (conflicted copy 2024-05-01).db", "tmp.db", "my-part.db"};
  for (const char* name : whole) EXPECT_FALSE(transfer_copy_reason(name).has_value()) << name;
  EXPECT_EQ(transfer_copy_reason("~test.db"),
            "a file-sync tool's partial or temporary copy (its name begins with '~')");
  // The match ignores case, but the reason quotes the piece as the file name spells it.
  EXPECT_EQ(transfer_copy_reason("test.Part.db"),
            "a file-sync tool's partial or temporary copy (its name has the part '.Part')");
}

// An absent sync folder means no peers yet for this walk, so it gives an empty list; find_remotes
// returns an error for the same input.
TEST(ListRemoteDbs, MissingFolderIsEmptyWithoutLog) {
  TempDir tmp;
  LogCapture log;
  auto dbs = list_remote_dbs(tmp.path() / "absent");
  ASSERT_TRUE(dbs.has_value());
  EXPECT_TRUE(dbs->empty());
  EXPECT_EQ(log.text(), "");
}

TEST(ListRemoteDbs, WalksThreeLevelsAndSkipsHiddenFoldersAndOtherEntries) {
  TempDir tmp;
  const fs::path root = tmp.path();
  // The one entry that passes every rule: right depth, regular file, no hidden folder above it,
  // and a name that marks no hidden or partial copy.
  make_file(root / "laptop" / "dev1" / "test.db", 10);
  make_file(root / "laptop" / "dev1" / ".old.db", 3);
  make_file(root / "laptop" / "dev1" / "notes.txt");
  // A folder whose name passes the database-name rule, so only the check of the entry's type can
  // drop it.
  fs::create_directories(root / "laptop" / "dev1" / "x.db");
  make_file(root / "laptop" / ".tmp" / "hidden.db");
  make_file(root / ".stversions" / "dev9" / "hidden.db");
  // These two have good names at the wrong depth: the walk takes files only from the third level,
  // and here they lie on the second and the first.
  make_file(root / "laptop" / "stray.db");
  make_file(root / "root.db");
  make_file(root / "laptop" / "dev1" / "~test.db", 30);  // a partial download beside it
  auto dbs = list_remote_dbs(root);
  ASSERT_TRUE(dbs.has_value());
  ASSERT_EQ(dbs->size(), 1u);
  EXPECT_EQ((*dbs)[0], (RemoteDb{"laptop", "dev1", root / "laptop" / "dev1" / "test.db", 10}));
}

TEST(ListRemoteDbs, FollowsNoLinkBelowTheSyncFolderButTheFolderItself) {
  TempDir tmp;
  const fs::path outside = tmp.path() / "outside";
  make_file(outside / "dev1" / "a.db", 1);
  make_file(outside / "secret.db", 1);
  const fs::path root = tmp.path() / "sync";
  make_file(root / "host" / "dev2" / "b.db", 1);
  // One link for each level of the walk: a host folder, a device folder and a database file.
  // Following any of them would bring in a file from outside the sync folder and make the list
  // longer than the single path expected below.
  fs::create_directory_symlink(outside, root / "linkhost");
  fs::create_directory_symlink(outside / "dev1", root / "host" / "linkdev");
  fs::create_symlink(outside / "secret.db", root / "host" / "dev2" / "link.db");
  auto dbs = list_remote_dbs(root);
  ASSERT_TRUE(dbs.has_value());
  EXPECT_EQ(remote_db_paths(*dbs), std::vector<fs::path>{root / "host" / "dev2" / "b.db"});

  // The sync folder itself may be a link, so a user can keep it elsewhere; the rule against links
  // starts with the entries below it.
  fs::create_directory_symlink(root, tmp.path() / "sync-link");
  auto through_link = list_remote_dbs(tmp.path() / "sync-link");
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(through_link->size(), 1u);
}

TEST(ListRemoteDbs, UnreadableHostFolderIsLoggedAndSkipped) {
  TempDir tmp;
  const fs::path root = tmp.path();
  make_file(root / "good" / "dev1" / "a.db");
  fs::create_directories(root / "locked" / "dev2");
  // Without permissions the host folder can't be listed, yet the walk must go on and still return
  // the database under `good`.
  fs::permissions(root / "locked", fs::perms::none);
  EXPECT_TRUE(testing::run_without_read_access(root, [&] {
    auto dbs = list_remote_dbs(root);
    return dbs && dbs->size() == 1 && dbs->front().device_id == "dev1";
  }));
  // The locked folder isn't empty, so removing the tree needs these rights back.
  fs::permissions(root / "locked", fs::perms::owner_all);
}

// Unlike a missing folder, a path that exists but is no folder must not pass for an empty list.
TEST(ListRemoteDbs, ASyncFolderThatCannotBeListedIsAnError) {
  TempDir tmp;
  make_file(tmp.path() / "file-not-folder");
  EXPECT_FALSE(list_remote_dbs(tmp.path() / "file-not-folder").has_value());
}

TEST(FindRemotes, KeepsTwoLevelCandidatesWithoutTheOwnDevice) {
  TempDir tmp;
  const fs::path root = tmp.path() / "sync";
  make_file(root / "dev1" / "dev1.db", 5);
  // The own id is looked for as text in the path, not only as a folder name. This file of another
  // device is dropped because its name holds `abc`, although it is the largest here.
  make_file(root / "dev1" / "notes-abc.db", 50);
  make_file(root / "abc" / "abc.db", 5);
  make_file(root / "dev2" / "x.DB", 5);
  fs::create_directories(root / "dev3" / "folder.db");
  make_file(root / ".hidden" / "h.db");
  make_file(root / "top.db");
  LogCapture log;
  auto found = find_remotes(root, "abc", std::nullopt);
  ASSERT_TRUE(found.has_value());
  // A folder named like a database is no database: it is skipped with a warning.
  ASSERT_EQ(found->kept.size(), 1u);
  EXPECT_EQ(found->kept[0].path, root / "dev1" / "dev1.db");
  // In the two-level layout the host name is taken from the folder above the device folder, which
  // is the sync folder itself, hence the fixed name `sync` for the root of this tree.
  EXPECT_EQ(found->kept[0].hostname, "sync");
  EXPECT_EQ(found->kept[0].size, 5u);
  EXPECT_TRUE(found->skipped.empty());
  EXPECT_NE(log.text().find("find_remotes: skipping " + (root / "dev3" / "folder.db").string() +
                            ": not a regular file"),
            std::string::npos)
      << log.text();
}

TEST(FindRemotes, OnlyKeepsTheGivenFileAndWhatLiesBelowIt) {
  TempDir tmp;
  const fs::path root = tmp.path();
  make_file(root / "dev1" / "a.db");
  make_file(root / "dev2" / "b.db");
  // `dev22` begins with the text `dev2`, so this file shows that the filter below compares whole
  // path components and not string prefixes.
  make_file(root / "dev22" / "c.db");
  auto one = find_remote_paths(root, "no-such-id", root / "dev1" / "a.db");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, std::vector<fs::path>{root / "dev1" / "a.db"});
  auto below = find_remote_paths(root, "no-such-id", root / "dev2");
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(*below, std::vector<fs::path>{root / "dev2" / "b.db"});
}

// Links are never followed and FIFOs never taken, in either walk; each is named in a warning.
TEST(FindRemotes, SkipsLinksAndSpecialFilesWithAWarning) {
  TempDir tmp;
  const fs::path root = tmp.path() / "sync";
  make_file(tmp.path() / "outside" / "o.db");
  make_file(root / "dev1" / "a.db");
  make_file(root / "host" / "dev2" / "b.db");
  fs::create_symlink(tmp.path() / "outside" / "o.db", root / "dev1" / "link.db");
  fs::create_directory_symlink(tmp.path() / "outside", root / "linked");
  fs::create_directory_symlink(tmp.path() / "outside", root / "host" / "linkdev");
  ASSERT_TRUE(zv::testing::make_fifo(root / "dev1" / "fifo.db"));
  ASSERT_TRUE(zv::testing::make_fifo(root / "host" / "dev2" / "fifo.db"));
  LogCapture log;
  // Both walks run over the same tree and see different files: this one takes `dev1/a.db` at the
  // second level, the other takes `host/dev2/b.db` at the third.
  auto paths = find_remote_paths(root, "no-such-id", std::nullopt);
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(*paths, std::vector<fs::path>{root / "dev1" / "a.db"});
  auto three = list_remote_dbs(root);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(remote_db_paths(*three), std::vector<fs::path>{root / "host" / "dev2" / "b.db"});
  // The prefix of each line names the walk that gave the warning, so the entries under `dev1` are
  // expected from the two-level walk and those under `host` from the three-level one.
  for (const std::string& line :
       {"find_remotes: skipping " + (root / "dev1" / "link.db").string() +
            ": symbolic link, not followed",
        "find_remotes: skipping " + (root / "linked").string() + ": symbolic link, not followed",
        "find_remotes: skipping " + (root / "dev1" / "fifo.db").string() +
            ": FIFO, not a regular file",
        "list_remote_dbs: skipping " + (root / "host" / "linkdev").string() +
            ": symbolic link, not followed",
        "list_remote_dbs: skipping " + (root / "host" / "dev2" / "fifo.db").string() +
            ": FIFO, not a regular file"}) {
    EXPECT_NE(log.text().find(line), std::string::npos) << line << "\n" << log.text();
  }
  EXPECT_FALSE(find_remotes(tmp.path() / "absent", "x", std::nullopt).has_value());
}

// Every pull reads both layouts: each device once (the largest copy), the own device never, and a
// named database narrows the search to it whichever layout it lies in.
TEST(DiscoverPeers, BothLayoutsEachDeviceOnceNeverTheOwn) {
  TempDir tmp;
  const fs::path root = tmp.path() / "sync";
  make_file(root / "dev2" / "test.db", 5);               // 2-level, written by a daemon
  make_file(root / "laptop" / "dev3" / "test.db", 5);    // 3-level, written by `sync`
  make_file(root / "own-7f3q" / "test.db", 5);           // own, 2-level
  make_file(root / "desk" / "own-7f3q" / "test.db", 5);  // own, 3-level
  make_file(root / "old" / "dev2" / "test.db", 9);       // dev2 again, larger
  auto all = discover_peers(root, "own-7f3q", std::nullopt);
  ASSERT_TRUE(all.has_value());
  // dev2 appears in both layouts, and 9 bytes beat 5, so the three-level copy stays and the
  // two-level one moves to the skipped list. The kept paths come sorted, `laptop` before `old`.
  EXPECT_EQ(remote_db_paths(all->kept), (std::vector<fs::path>{root / "laptop" / "dev3" / "test.db",
                                                               root / "old" / "dev2" / "test.db"}));
  ASSERT_EQ(all->skipped.size(), 1u);
  EXPECT_EQ(all->skipped[0].remote.path, root / "dev2" / "test.db");

  // The named path narrows the search before duplicates are weighed: asking for dev2's 5-byte file
  // returns it, although a 9-byte copy of the same device exists, and nothing is reported as
  // skipped.
  for (const fs::path& named : {root / "dev2" / "test.db", root / "laptop" / "dev3" / "test.db"}) {
    auto one = discover_peers(root, "own-7f3q", named);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(remote_db_paths(one->kept), std::vector<fs::path>{named});
    EXPECT_TRUE(one->skipped.empty());
  }
  // A named file that belongs to this device, or that doesn't exist, gives an empty result and not
  // an error, so callers must check for an empty list themselves.
  for (const fs::path& none : {root / "desk" / "own-7f3q" / "test.db", root / "absent.db"}) {
    auto nothing = discover_peers(root, "own-7f3q", none);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->kept.empty() && nothing->skipped.empty()) << none;
  }
}

TEST(RemoteDbFromPath, NamesComeFromTheFoldersAbove) {
  TempDir tmp;
  make_file(tmp.path() / "host" / "dev" / "a.db", 7);
  auto db = remote_db_from_path(tmp.path() / "host" / "dev" / "a.db");
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(*db, (RemoteDb{"host", "dev", tmp.path() / "host" / "dev" / "a.db", 7}));
  // A bare file name has no folder above it to supply a device id, and a folder name that isn't
  // valid UTF-8 can't become one, so neither gives an entry.
  EXPECT_EQ(remote_db_from_path("a.db"), std::nullopt);
  EXPECT_EQ(remote_db_from_path(tmp.path() / "bad\xff" / "a.db"), std::nullopt);
  // One folder is enough: it becomes the device id and the host name stays empty. The file need
  // not exist either; its size is then 0.
  auto missing = remote_db_from_path("dev/a.db");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->hostname, "");
  EXPECT_EQ(missing->size, 0u);
}

TEST(DedupeDeviceIds, KeepsTheLargestPerDeviceAndSortsBothLists) {
  LogCapture log;
  // Only d1 occurs twice, and its 20-byte file beats the 10-byte one. Both results are ordered by
  // path whatever the input order, which puts d3 under `/s/a` ahead of d2 under `/s/b`.
  auto result = dedupe_device_ids({
      {"b", "d1", "/s/b/d1/x.db", 10},
      {"a", "d1", "/s/a/d1/x.db", 20},
      {"b", "d2", "/s/b/d2/x.db", 1},
      {"a", "d3", "/s/a/d3/x.db", 1},
  });
  ASSERT_EQ(result.kept.size(), 3u);
  EXPECT_EQ(result.kept[0].path, "/s/a/d1/x.db");
  EXPECT_EQ(result.kept[1].path, "/s/a/d3/x.db");
  EXPECT_EQ(result.kept[2].path, "/s/b/d2/x.db");
  ASSERT_EQ(result.skipped.size(), 1u);
  EXPECT_EQ(result.skipped[0].remote.path, "/s/b/d1/x.db");
  EXPECT_EQ(result.skipped[0].reason, "duplicate device_id d1; kept larger /s/a/d1/x.db");
  EXPECT_TRUE(
      log.contains("[warning] [zv_sync::util] device_id d1 appears under 2 folders; using largest "
                   "/s/a/d1/x.db (20 bytes), skipping: [\"/s/b/d1/x.db (10 bytes)\"]"));
}

TEST(DedupeDeviceIds, EqualSizesKeepTheFirstPathAndStillSayLarger) {
  LogCapture log;
  // The size can't decide between 5 and 5, so the first path in order wins, not the first in the
  // input: `/s/a/...` is given second and kept. The reason text says "larger" even for such a tie.
  auto result = dedupe_device_ids({{"b", "d1", "/s/b/d1/x.db", 5}, {"a", "d1", "/s/a/d1/x.db", 5}});
  ASSERT_EQ(result.kept.size(), 1u);
  EXPECT_EQ(result.kept[0].hostname, "a");
  ASSERT_EQ(result.skipped.size(), 1u);
  EXPECT_EQ(result.skipped[0].reason, "duplicate device_id d1; kept larger /s/a/d1/x.db");

  LogCapture quiet;
  // Duplicates are judged by device id alone; two devices under the same host name are both kept,
  // and no warning is logged.
  auto distinct = dedupe_device_ids({{"h", "d1", "/p1", 1}, {"h", "d2", "/p2", 1}});
  EXPECT_EQ(distinct.kept.size(), 2u);
  EXPECT_TRUE(distinct.skipped.empty());
  EXPECT_EQ(quiet.text(), "");
}

// A device's own sync file wins over a larger copy of another name in its folder (a conflict
// copy); without one, the largest copy is pulled as before.
TEST(DedupeDeviceIds, TheSyncFileComesBeforeLargerCopiesAndOneFolderIsOneFolder) {
  LogCapture log;
  // The name outranks the size: `test.db` with 50 bytes is kept over the conflict copy with 90.
  // The warning also differs from the one for several folders, since both files lie in the same
  // one.
  auto result = dedupe_device_ids({
      {"h", "d1", "/s/h/d1/test.sync-conflict-1.db", 90},
      {"h", "d1", "/s/h/d1/test.db", 50},
  });
  ASSERT_EQ(result.kept.size(), 1u);
  EXPECT_EQ(result.kept[0].path, "/s/h/d1/test.db");
  ASSERT_EQ(result.skipped.size(), 1u);
  EXPECT_EQ(result.skipped[0].reason, "duplicate device_id d1; kept the sync file /s/h/d1/test.db");
  EXPECT_TRUE(log.contains(
      "[warning] [zv_sync::util] device_id d1 has several database files in /s/h/d1; using the "
      "sync file /s/h/d1/test.db (50 bytes), skipping: [\"/s/h/d1/test.sync-conflict-1.db (90 "
      "bytes)\"]"))
      << log.text();

  // With no `test.db` among the files the size decides again, 12 bytes over 9.
  auto copies = dedupe_device_ids(
      {{"h", "d1", "/s/h/d1/a-conflict.db", 9}, {"h", "d1", "/s/h/d1/b-conflict.db", 12}});
  ASSERT_EQ(copies.kept.size(), 1u);
  EXPECT_EQ(copies.kept[0].path, "/s/h/d1/b-conflict.db");
  EXPECT_EQ(copies.skipped[0].reason, "duplicate device_id d1; kept larger /s/h/d1/b-conflict.db");
}

TEST(DedupeDeviceIds, PathsOrderByComponentsNotText) {
  // As plain text `host-a-old/` would sort before `host-a/`, because '-' comes before '/'.
  // Compared by components, `host-a` is a prefix of `host-a-old` and comes first, which decides
  // this tie of equal sizes.
  auto result = dedupe_device_ids(
      {{"h", "d1", "/s/host-a-old/d1/x.db", 5}, {"h", "d1", "/s/host-a/d1/x.db", 5}});
  EXPECT_EQ(result.kept[0].path, "/s/host-a/d1/x.db");
}

TEST(CandidateFilter, DropsPathsHoldingTheOwnIdAndOutsideThePathDb) {
  const std::vector<fs::path> candidates = {"/s/dev1/a.db", "/s/abc/b.db", "/s/dev1/notes-abc.db",
                                            "/s/ABC/c.db", "/s/dev10/d.db"};
  EXPECT_EQ(filter_candidate_paths(candidates, "abc", std::nullopt),
            (std::vector<fs::path>{"/s/dev1/a.db", "/s/ABC/c.db", "/s/dev10/d.db"}));
  // Empty text is contained in every path, so an empty own id leaves no candidate at all. The id
  // `s` does the same here, through the top folder `/s`.
  EXPECT_TRUE(filter_candidate_paths(candidates, "", std::nullopt).empty());
  EXPECT_TRUE(filter_candidate_paths(candidates, "s", std::nullopt).empty());
  EXPECT_EQ(filter_candidate_paths(candidates, "abc", fs::path("/s/dev1/a.db")),
            std::vector<fs::path>{"/s/dev1/a.db"});
  // Doubled and trailing slashes don't matter, and a folder stands for what lies below it.
  // `/s/dev` in the next check matches nothing, as it is only part of a component.
  EXPECT_EQ(filter_candidate_paths(candidates, "abc", fs::path("/s//dev1/")),
            std::vector<fs::path>{"/s/dev1/a.db"});
  EXPECT_TRUE(filter_candidate_paths(candidates, "abc", fs::path("/s/dev")).empty());
  // A path that isn't valid UTF-8 stays in the list, even when the own id is the very byte it
  // holds.
  EXPECT_EQ(filter_candidate_paths({"/s/d\xff/a.db"}, "\xff", std::nullopt).size(), 1u);
}

TEST(ListRules, OwnDeviceExclusionAndPathLists) {
  const std::vector<RemoteDb> dbs = {{"h", "abc", "/s/h/abc/a.db", 0},
                                     {"h", "ABC", "/s/h/ABC/a.db", 5000000000},
                                     {"h", "", "/s/h/a.db", 1}};
  EXPECT_EQ(remote_db_paths(exclude_own_device(dbs, "abc")),
            (std::vector<fs::path>{"/s/h/ABC/a.db", "/s/h/a.db"}));
  // Here ids are compared whole, so an empty own id removes only the entry whose device id is
  // empty and leaves two of three. The path filter, which searches for text, would remove
  // everything.
  EXPECT_EQ(exclude_own_device(dbs, "").size(), 2u);
  EXPECT_EQ(describe_skipped_dbs(dbs),
            (std::vector<std::string>{"/s/h/abc/a.db (0 bytes)", "/s/h/ABC/a.db (5000000000 bytes)",
                                      "/s/h/a.db (1 bytes)"}));
  EXPECT_EQ(copy_remote_db_paths(dbs), remote_db_paths(dbs));
  EXPECT_TRUE(copy_remote_db_paths({}).empty());

  // The two spellings differ only by a doubled slash and a `.` component, so both sets must count
  // them as one path; otherwise a pulled file could still look unpulled.
  const std::vector<RemoteDb> twice = {{"h", "d", "/s/h/d/a.db", 1},
                                       {"x", "d", "/s//h/./d/a.db", 1}};
  EXPECT_EQ(listed_path_set(twice).size(), 1u);
  PathSet pulled = pulled_path_set(twice);
  EXPECT_EQ(pulled.size(), 1u);
  EXPECT_TRUE(pulled.contains("/s/h/d/a.db"));
  EXPECT_FALSE(pulled.contains("/s/h/D/a.db"));
}

TEST(PathComponents, ComparisonRules) {
  EXPECT_TRUE(path_equal("/a//b/./c", "/a/b/c"));
  EXPECT_FALSE(path_equal("/a/b", "a/b"));
  EXPECT_TRUE(path_less("/s/host-a/x", "/s/host-a-old/a"));
  // A folder sorts directly ahead of the paths below it, as the shorter of two lists with equal
  // beginnings.
  EXPECT_TRUE(path_less("/s/a", "/s/a/b"));
  EXPECT_TRUE(path_starts_with("/s/a/b.db", "/s/a"));
  EXPECT_TRUE(path_starts_with("/s/a/b.db", "/s/a/b.db"));
  EXPECT_FALSE(path_starts_with("/s/ab/b.db", "/s/a"));
  EXPECT_EQ(debug_list(std::vector<std::string>{"a\"b", "c\\d"}), "[\"a\\\"b\", \"c\\\\d\"]");
}

TEST(PathComponent, RefusesNamesThatAreNotOneSafeComponent) {
  // Covers the empty name, the two special folders, both separators, control characters (the one
  // after `a` in `\xc2\x85` is a two-byte control character) and broken UTF-8. The explicit length
  // 3 keeps the zero byte inside the string, where a plain literal would end at it.
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3), "a\nb",
                                "\x7f", "a\xc2\x85", "bad\xff"}) {
    auto checked = check_path_component(bad, "device id");
    ASSERT_FALSE(checked.has_value()) << bad;
    EXPECT_TRUE(checked.error().text().starts_with("Refusing device id ")) << checked.error();
  }
  // Only the exact names `.` and `..` are special: three dots, a leading dot, spaces and valid
  // non-ASCII letters are accepted.
  for (const std::string& good :
       std::vector<std::string>{"abc", "3f1c-aa", "My PC", "...", ".hidden", "h\xc3\xa9"}) {
    EXPECT_TRUE(check_path_component(good, "device id").has_value()) << good;
  }
}

}  // namespace
}  // namespace zv::sync
