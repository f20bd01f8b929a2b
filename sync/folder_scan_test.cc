/*
 * Builds small folder trees in a temporary directory and pins the entries, their order and the
 * reason texts that the folder scan reports. Most scan tests go through scan(), which unwraps the
 * result, and compare whole vectors with entries built by entry(), so a missing, extra or
 * misplaced entry fails too. The permission test calls scan_sync_folder directly because it needs
 * the error itself. The last two tests scan no folder: one turns ready-made database records into
 * entries, the other checks the printed form of an entry.
 */
#include "sync/folder_scan.h"

#include <gtest/gtest.h>

#include "datastore/testing/sql_test_support.h"
#include "sync/testing/test_support.h"
#include "testing/temp_dir.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using datastore::testing::TempDir;
using testing::make_file;

// The braces are literal text, not format fields. The wording is spelled out here, so a change of
// it in the scanner fails these tests.
constexpr const char* kRootReason =
    "database at sync root; expected {device_id}/*.db or {hostname}/{device_id}/*.db";
// The id d1 is part of the text, so this constant fits only cases whose duplicated device id is
// d1.
constexpr const char* kDuplicate =
    "duplicate device_id d1; pull keeps one db per device id: test.db, else the largest (#683)";

// Takes the path once; `db` decides whether it is also the database path, so the two cannot differ
// in an expected entry.
FolderEntry entry(std::optional<std::uint64_t> size, fs::path path, bool db,
                  std::optional<std::string> hostname, std::optional<std::string> device_id,
                  std::optional<std::string> reason, std::optional<EntryLayout> layout,
                  EntryKind kind) {
  FolderEntry e;
  e.size = size;
  // Copies the path before the next statement moves from it; in the other order db_path would be
  // built from a moved-from value.
  e.db_path = db ? std::optional<fs::path>(path) : std::nullopt;
  e.path = std::move(path);
  e.hostname = std::move(hostname);
  e.device_id = std::move(device_id);
  e.not_pulled = std::move(reason);
  e.layout = layout;
  e.kind = kind;
  return e;
}

// A failed scan is recorded as a test failure and gives an empty list. EXPECT is used because
// ASSERT returns without a value and cannot stand in a function that returns one.
std::vector<FolderEntry> scan(const fs::path& root, std::optional<std::string> own = std::nullopt) {
  auto entries = scan_sync_folder(root, own);
  EXPECT_TRUE(entries.has_value()) << (entries ? "" : entries.error().message());
  return entries ? *entries : std::vector<FolderEntry>{};
}

TEST(ScanSyncFolder, EmptyAndMissingFoldersGiveNothing) {
  TempDir tmp;
  EXPECT_TRUE(scan(tmp.path()).empty());
  // A missing folder counts as an empty one, not as an error, and an own id does not change that.
  EXPECT_TRUE(scan(tmp.path() / "absent", "me").empty());
}

// Only x.db counts as a database here, so it alone has a size, a database path and the root
// reason. x.DB fails on letter case, and .db has no extension because its only dot is the leading
// one. The order is by bytes: '.' before 'n' before 'x', and 'D' before 'd'.
TEST(ScanSyncFolder, FilesAtTheRoot) {
  TempDir tmp;
  const fs::path r = tmp.path();
  make_file(r / "notes.txt", 12);
  make_file(r / ".DS_Store", 3);
  make_file(r / "x.db", 4);
  make_file(r / "x.DB", 4);
  make_file(r / ".db", 4);
  // This database lies deep enough to look like a peer's, yet the expected list has no entry for
  // anything under .git.
  make_file(r / ".git" / "objects" / "a.db");
  const auto U = EntryKind::Unrecognised;
  EXPECT_EQ(scan(r), (std::vector<FolderEntry>{
                         entry({}, r / ".DS_Store", false, {}, {}, "not a database", {}, U),
                         entry({}, r / ".db", false, {}, {}, "not a database", {}, U),
                         entry({}, r / "notes.txt", false, {}, {}, "not a database", {}, U),
                         entry({}, r / "x.DB", false, {}, {}, "not a database", {}, U),
                         entry(4, r / "x.db", true, {}, {}, kRootReason, {}, U),
                     }));
}

// Device d1 occurs twice, both times as test.db, so size decides: the 20-byte file is kept and the
// 10-byte one carries kDuplicate while remaining a Peer. The own id "me" also occurs twice, once
// in each layout, and there both files get the own-device reason instead of the duplicate one.
TEST(ScanSyncFolder, BothLayoutsOwnDeviceAndDuplicates) {
  TempDir tmp;
  const fs::path r = tmp.path();
  make_file(r / "laptop" / "d1" / "test.db", 20);
  make_file(r / "laptop" / "me" / "test.db", 7);
  // Puts both layouts in one folder: laptop is the hostname for d1 and me, but the device id for
  // this file.
  make_file(r / "laptop" / "stray.db", 2);
  fs::create_directories(r / "laptop" / "empty-dev");
  make_file(r / "laptop-old" / "d1" / "test.db", 10);
  make_file(r / "abc123" / "abc123.db", 3);
  make_file(r / "me" / "old.db", 1);
  // A folder without a database is reported at the depth it reaches: onlysub gives an entry for
  // its dev1 subfolder with the three-level layout, while textonly and empty give one for
  // themselves with no layout. The readme gets no entry of its own.
  fs::create_directories(r / "onlysub" / "dev1");
  make_file(r / "textonly" / "readme.txt");
  fs::create_directories(r / "empty");
  const auto P = EntryKind::Peer;
  const auto O = EntryKind::OwnStaging;
  const auto U = EntryKind::Unrecognised;
  const auto L2 = EntryLayout::TwoLevel;
  const auto L3 = EntryLayout::ThreeLevel;
  const std::string own_reason = kOwnDeviceReason;
  EXPECT_EQ(
      scan(r, "me"),
      (std::vector<FolderEntry>{
          entry(3, r / "abc123" / "abc123.db", true, {}, "abc123", {}, L2, P),
          entry({}, r / "empty", false, {}, "empty", "directory with no database", {}, U),
          entry(20, r / "laptop" / "d1" / "test.db", true, "laptop", "d1", {}, L3, P),
          entry(7, r / "laptop" / "me" / "test.db", true, "laptop", "me", own_reason, L3, O),
          entry(2, r / "laptop" / "stray.db", true, {}, "laptop", {}, L2, P),
          entry(10, r / "laptop-old" / "d1" / "test.db", true, "laptop-old", "d1", kDuplicate, L3,
                P),
          entry(1, r / "me" / "old.db", true, {}, "me", own_reason, L2, O),
          entry({}, r / "onlysub" / "dev1", false, "onlysub", "dev1",
                "hostname/device_id folder with no .db", L3, U),
          entry({}, r / "textonly", false, {}, "textonly", "directory with no database", {}, U),
      }));
  // Without an own id nothing is own-staging.
  for (const FolderEntry& e : scan(r)) EXPECT_NE(e.kind, O) << e.path;
}

// The byte \xff makes the device folder's name invalid UTF-8, so the entry has no device id to
// compare with "me". It is still own staging because the path holds the own id, here inside
// "host-me"; with the id "nobody" the same file is a Peer.
TEST(ScanSyncFolder, OwnIdInThePathMarksADatabaseWithoutDeviceName) {
  TempDir tmp;
  const fs::path r = tmp.path();
  make_file(r / "host-me" / "dev\xff" / "x.db", 1);
  const std::vector<FolderEntry> entries = scan(r, "me");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].device_id, std::nullopt);
  EXPECT_EQ(entries[0].hostname, "host-me");
  EXPECT_EQ(entries[0].layout, EntryLayout::ThreeLevel);
  EXPECT_EQ(entries[0].kind, EntryKind::OwnStaging);
  EXPECT_EQ(entries[0].not_pulled, kOwnDeviceReason);
  EXPECT_EQ(scan(r, "nobody")[0].kind, EntryKind::Peer);
}

// Links are never followed and special files never opened, but neither is left out silently:
// each is an unrecognised entry with its reason.
TEST(ScanSyncFolder, LinksAndSpecialFilesAreShownWithTheirReason) {
  TempDir tmp;
  // The link targets lie beside the scanned root, not in it, so an o.db among the results could
  // only come from following a link.
  make_file(tmp.path() / "outside" / "dev" / "o.db", 1);
  make_file(tmp.path() / "outside" / "o.db", 1);
  const fs::path r = tmp.path() / "sync";
  make_file(r / "h" / "d" / "a.db", 1);
  fs::create_directory_symlink(tmp.path() / "outside", r / "linked-host");
  fs::create_symlink(tmp.path() / "outside" / "o.db", r / "root-link.db");
  // The ids expected for a link depend on its surroundings. In h, whose subfolder d has a real
  // database, link.db itself takes the device id place under hostname h; in other, which has none,
  // l.db is listed under device id other without a hostname.
  fs::create_symlink(tmp.path() / "outside" / "o.db", r / "h" / "link.db");
  fs::create_symlink(tmp.path() / "nowhere", r / "broken");
  fs::create_directories(r / "other" / "sub");
  fs::create_symlink(tmp.path() / "outside" / "o.db", r / "other" / "l.db");
  fs::create_symlink(tmp.path() / "outside" / "o.db", r / "other" / "sub" / "l.db");
  // Opening a FIFO for reading normally blocks until a writer appears, so a scan that opened one
  // of these would hang instead of failing.
  ASSERT_TRUE(zv::testing::make_fifo(r / "fifo.db"));
  ASSERT_TRUE(zv::testing::make_fifo(r / "h" / "d" / "f.db"));
  ASSERT_TRUE(zv::testing::make_fifo(r / "other" / "x.db"));
  ASSERT_TRUE(zv::testing::make_fifo(r / "other" / "sub" / "y.db"));
  const std::string link = "symbolic link, not followed";
  const std::string fifo = "FIFO, not a regular file";
  using L = EntryLayout;
  const auto u = EntryKind::Unrecognised;
  // The folder other/sub gets its own "no .db" entry besides those for the link and the FIFO in
  // it, because neither counts as a database. It sorts before both, as a path comes before the
  // longer paths it begins.
  const std::vector<FolderEntry> expected = {
      entry(std::nullopt, r / "broken", false, {}, {}, link, {}, u),
      entry(std::nullopt, r / "fifo.db", false, {}, {}, fifo, {}, u),
      entry(1, r / "h" / "d" / "a.db", true, "h", "d", {}, L::ThreeLevel, EntryKind::Peer),
      entry(std::nullopt, r / "h" / "d" / "f.db", false, "h", "d", fifo, L::ThreeLevel, u),
      entry(std::nullopt, r / "h" / "link.db", false, "h", "link.db", link, {}, u),
      entry(std::nullopt, r / "linked-host", false, {}, {}, link, {}, u),
      entry(std::nullopt, r / "other" / "l.db", false, {}, "other", link, {}, u),
      entry(std::nullopt, r / "other" / "sub", false, "other", "sub",
            "hostname/device_id folder with no .db", L::ThreeLevel, u),
      entry(std::nullopt, r / "other" / "sub" / "l.db", false, "other", "sub", link, L::ThreeLevel,
            u),
      entry(std::nullopt, r / "other" / "sub" / "y.db", false, "other", "sub", fifo, L::ThreeLevel,
            u),
      entry(std::nullopt, r / "other" / "x.db", false, {}, "other", fifo, {}, u),
      entry(std::nullopt, r / "root-link.db", false, {}, {}, link, {}, u),
  };
  EXPECT_EQ(scan(r), expected);

  // The root itself may be a link and is followed, unlike links found inside it. Only the count is
  // compared, since these paths begin with sync-link.
  fs::create_directory_symlink(r, tmp.path() / "sync-link");
  EXPECT_EQ(scan(tmp.path() / "sync-link").size(), expected.size());
}

// One folder that cannot be listed fails the whole scan, although h/d/a.db is readable; no partial
// list is returned.
TEST(ScanSyncFolder, AnUnreadableFolderFailsTheScan) {
  TempDir tmp;
  const fs::path r = tmp.path();
  make_file(r / "h" / "d" / "a.db");
  fs::create_directories(r / "locked");
  fs::permissions(r / "locked", fs::perms::none);
  EXPECT_TRUE(testing::run_without_read_access(r, [&] {
    auto entries = scan_sync_folder(r, std::nullopt);
    return !entries && entries.error() == std::errc::permission_denied;
  }));
  // Gives the rights back before `tmp` goes out of scope, since removing a tree recursively means
  // listing each folder in it.
  fs::permissions(r / "locked", fs::perms::owner_all);
}

// Tells component order from plain string order. As strings, "host-a-old/" would come before
// "host-a/" because '-' (0x2D) is less than '/' (0x2F); by components, "host-a" is a prefix of
// "host-a-old" and comes first.
TEST(ScanSyncFolder, SortsByComponents) {
  TempDir tmp;
  const fs::path r = tmp.path();
  make_file(r / "host-a-old" / "d2" / "a.db");
  make_file(r / "host-a" / "d1" / "a.db");
  const auto entries = scan(r);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].hostname, "host-a");
  EXPECT_EQ(entries[1].hostname, "host-a-old");
}

TEST(FolderEntriesFromDbs, OneEntryPerDatabaseInOrder) {
  const std::vector<RemoteDb> dbs = {{"h1", "d1", "/s/h1/d1/a.db", 9},
                                     {"h2", "d1", "/s/h2/d1/a.db", 3},
                                     {"h1", "me", "/s/h1/me/a.db", 1}};
  // Holds only the first d1 file, so the second d1 record has to come out as the duplicate.
  const PathSet pulled = {"/s/h1/d1/a.db"};
  const auto entries = folder_entries_from_dbs(dbs, std::string("me"), pulled);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], entry(9, "/s/h1/d1/a.db", true, "h1", "d1", {}, EntryLayout::ThreeLevel,
                              EntryKind::Peer));
  EXPECT_EQ(entries[1].not_pulled, kDuplicate);
  EXPECT_EQ(entries[2].kind, EntryKind::OwnStaging);
  EXPECT_EQ(entries[2].not_pulled, kOwnDeviceReason);
  // Without an own id, the "me" record is an ordinary peer. It gets the duplicate text although
  // its id occurs once, because its path is not in `pulled`.
  EXPECT_EQ(folder_entries_from_dbs(dbs, std::nullopt, pulled)[2].not_pulled,
            "duplicate device_id me; pull keeps one db per device id: test.db, else the largest "
            "(#683)");
}

struct SizeCase {
  std::optional<std::uint64_t> size;
  const char* text;
};

TEST(FormatFolderEntry, SizesLabelsAndReasonLine) {
  // Sizes below 1024 print as whole bytes, larger ones with one decimal in steps of 1024, so 1536
  // gives 1.5 KB. The unit is chosen before rounding: 1048575 is still KB and rounds up to 1024.0.
  // TB is the largest unit, so 1 << 50 stays 1024.0 TB. An absent size prints "-", distinct from a
  // real zero.
  const std::vector<SizeCase> cases = {
      {{}, "-"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1ull << 30, "1.0 GB"},
      {1ull << 40, "1.0 TB"},
      {1ull << 50, "1024.0 TB"},
  };
  for (const SizeCase& c : cases) {
    FolderEntry e =
        entry(c.size, "/s/h/d/a.db", true, "h", "d", {}, EntryLayout::ThreeLevel, EntryKind::Peer);
    EXPECT_EQ(format_folder_entry(e),
              std::string("  [peer         3-level] /s/h/d/a.db  ") + c.text);
  }
  // The invalid byte \xff is shown as the three bytes of U+FFFD, and the absent layout as "-".
  // Kind labels are padded to the 12 characters of "unrecognised", which keeps the layout column
  // aligned.
  FolderEntry unrecognised =
      entry({}, "/s/x\xff", false, {}, {}, "not a database", {}, EntryKind::Unrecognised);
  EXPECT_EQ(format_folder_entry(unrecognised),
            "  [unrecognised -] /s/x\xEF\xBF\xBD  -\n    not pulled: not a database");
  FolderEntry own = entry(5, "/s/me/a.db", true, {}, "me", kOwnDeviceReason, EntryLayout::TwoLevel,
                          EntryKind::OwnStaging);
  EXPECT_EQ(format_folder_entry(own),
            "  [own-staging  2-level] /s/me/a.db  5 B\n    not pulled: own device_id, excluded "
            "from pull");
}

}  // namespace
}  // namespace zv::sync
