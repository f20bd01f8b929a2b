/*
 * Pins the exact wording and order of what the status helpers return, using facts built in memory,
 * so no server, daemon or real sync folder is needed. The builders db and summary make folder
 * entries, and make_facts wraps them into the StatusFacts that status_warnings takes. The two
 * warning tests are tables whose rows hold the facts and the full list of expected warnings. An
 * unexpected extra warning therefore fails a row just as a missing one does.
 */
#include "sync/program/status.h"

#include <gtest/gtest.h>

namespace zv::sync {
namespace {

// Counts nanoseconds from the Unix epoch, so at(1) and at(2) differ by the smallest step these
// tests use.
models::DateTime at(int64_t unix_nanos) { return models::datetime_from_unix_nanos(unix_nanos); }

// Checks the report twice: first with nothing pulled or pushed, then with one peer of each
// outcome, two pushed buckets and a warning.
TEST(Status, LastPassText) {
  SyncReport r;
  // 1'700'000'000 seconds is 22:13:20 UTC on 14 November 2023. The finish is 120 ms later, so one
  // line must show no fraction at all and the other exactly three digits.
  r.started = at(1'700'000'000'000'000'000);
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
  // Empty device and host are printed as "?". The buckets' 7 and 3 events add up to the "+10
  // events" of the peer's line and to the 10 pulled of the totals.
  r.peers.push_back(
      {"", "", "/p", PeerImported{}, {{"a", 7, std::nullopt}, {"b", 3, std::nullopt}}});
  r.peers.push_back({"d2", "h2", "/p2", PeerSkipped{"old\x1b[2J"}, {}});
  r.peers.push_back({"d3", "h3", "/p3", PeerFailedOutcome{"boom"}, {}});
  // 1'000 ns is one microsecond, so the resume time needs six fraction digits. The next bucket has
  // no resume time, and its line ends after the event count.
  r.pushed.push_back({"mine", 4, at(1'000)});
  r.pushed.push_back({"other", 0, std::nullopt});
  r.warnings = {"W1"};
  // Compares from the second form of the "peers:" line to the end, as the heading and times were
  // checked above. If that line were missing, find would give npos and substr would throw.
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

// Both collectors add to one set, and the hosts come out in lower case: Laptop gives "laptop" and
// Desk gives "desk". An id with nothing after the marker gives no origin, nor does an origin that
// is the number 5. The id with two markers gives only "a", the part between them.
TEST(Status, ImportedOrigins) {
  models::BucketMap buckets;
  // The id is set as well as the map key, so the result does not depend on which of the two a
  // collector reads.
  buckets["w-synced-from-Laptop"].id = "w-synced-from-Laptop";
  buckets["x-synced-from-"].id = "x-synced-from-";
  buckets["y-synced-from-a-synced-from-b"].id = "y-synced-from-a-synced-from-b";
  buckets["z"].data = {{"$zv.sync.origin", "Desk"}};
  buckets["q"].data = {{"$zv.sync.origin", 5}};
  std::set<std::string> origins;
  collect_origins_from_ids(buckets, origins);
  collect_origins_from_data(buckets, origins);
  EXPECT_EQ(origins, (std::set<std::string>{"a", "desk", "laptop"}));
}

// A database entry of the sync folder, summarised when `summary` is given.
StatusEntry db(const std::string& path, std::optional<std::string> host, std::string device,
               EntryKind kind, EntryLayout layout, std::optional<DbSummary> summary = {}) {
  // Keeps the rule of StatusEntry that a database without a summary carries an error text, so
  // leaving out the last argument stands for a database that could not be read.
  StatusEntry e;
  e.entry.path = path;
  e.entry.db_path = std::filesystem::path(path);
  e.entry.hostname = std::move(host);
  e.entry.device_id = std::move(device);
  e.entry.kind = kind;
  e.entry.layout = layout;
  e.has_db = true;
  e.summary = std::move(summary);
  if (!e.summary) e.error = "failed";
  return e;
}

DbSummary summary(std::optional<std::string> host, std::vector<std::string> buckets = {"b"},
                  std::optional<models::DateTime> newest = {}) {
  DbSummary s;
  s.bucket_names = std::move(buckets);
  // Counted from the member, because the parameter has already been moved from on the line before.
  s.bucket_count = s.bucket_names.size();
  s.hostname = std::move(host);
  s.newest_end = newest;
  return s;
}

// Leaves hostname empty and local_buckets unset. A test of the warnings that compare against this
// device's own buckets must fill them in afterwards.
StatusFacts make_facts(std::vector<StatusEntry> entries = {}, bool pull = false,
                       std::string config = "", std::set<std::string> origins = {},
                       std::optional<models::DateTime> newest = {}) {
  StatusFacts f;
  f.entries = std::move(entries);
  f.pull = pull;
  f.config_text = std::move(config);
  f.origins = std::move(origins);
  f.local_newest = newest;
  return f;
}

// Takes the warnings mostly one at a time, often with a neighbouring row that must stay silent.
// Own staging at 1 ns against a server at 2 ns warns, but 2 against 2 does not, so only strictly
// older counts. A peer whose buckets name host "Desk" counts as imported once the origins hold
// "desk". Device d1 under folders a and b gives the truncation warning, while two files within one
// folder give the other text.
TEST(Status, WarningsFollowFromTheFacts) {
  using K = EntryKind;
  using L = EntryLayout;
  // A std::string rather than a literal, since the row below joins it to a literal with +.
  const std::string kTwice = " \u2014 pulling both can truncate history (#683)";
  struct Case {
    const char* name;
    StatusFacts facts;
    std::vector<std::string> expected;
  } cases[] = {
      {"nothing", make_facts(), {}},
      {"pull off with a peer",
       make_facts({db("/s/h/d/a.db", "h", "d", K::Peer, L::ThreeLevel)}, false, "/c/config.toml"),
       {"pull is off in /c/config.toml; peers below are visible but not imported by the daemon "
        "(set pull = true, or run `zv-sync sync`)"}},
      {"pull off but the configuration was unreadable",
       make_facts({db("/s/h/d/a.db", "h", "d", K::Peer, L::ThreeLevel)}, false, ""),
       {}},
      {"both layouts",
       make_facts({db("/s/d1/a.db", {}, "d1", K::Unrecognised, L::TwoLevel),
                   db("/s/h/d2/a.db", "h", "d2", K::Unrecognised, L::ThreeLevel)}),
       {"sync folder has both 2-level ({device_id}/*.db) and 3-level "
        "({hostname}/{device_id}/*.db) databases; new daemon pushes should use the 3-level host "
        "layout (#682 / #685)"}},
      {"one device id in two folders",
       make_facts({db("/s/a/d1/x.db", "a", "d1", K::Unrecognised, L::ThreeLevel),
                   db("/s/b/d1/x.db", "b", "d1", K::Unrecognised, L::ThreeLevel)}),
       {"device_id d1 appears under 2 folders: a, b" + kTwice}},
      {"one device id twice in one folder",
       make_facts({db("/s/a/d1/x.db", "a", "d1", K::Unrecognised, L::ThreeLevel),
                   db("/s/a/d1/y.db", "a", "d1", K::Unrecognised, L::ThreeLevel)}),
       {"device_id d1 has several database files in /s/a/d1 \u2014 pull reads one of them: "
        "test.db, else the largest (#683)"}},
      {"folder name differs from the buckets' host",
       make_facts({db("/s/laptop/d/x.db", "laptop", "d", K::Unrecognised, L::ThreeLevel,
                      summary("desk"))}),
       {"folder name 'laptop' \u2260 bucket hostname 'desk' (/s/laptop/d/x.db)"}},
      {"peer not imported yet",
       make_facts({db("/s/d/x.db", {}, "d", K::Peer, L::TwoLevel, summary("Desk"))}, true, "/c"),
       {"peer d (Desk) has not been imported locally"}},
      {"peer imported",
       make_facts({db("/s/d/x.db", {}, "d", K::Peer, L::TwoLevel, summary("Desk"))}, true, "/c",
                  {"desk"}),
       {}},
      {"own staging older than the server",
       make_facts(
           {db("/s/me/x.db", {}, "me", K::OwnStaging, L::TwoLevel, summary({}, {"b"}, at(1)))},
           false, "", {}, at(2)),
       {"own staging newest event (1970-01-01T00:00:00.000000001+00:00) is older than local "
        "server newest (1970-01-01T00:00:00.000000002+00:00) \u2014 this device may not be "
        "publishing"}},
      {"own staging as new as the server",
       make_facts(
           {db("/s/me/x.db", {}, "me", K::OwnStaging, L::TwoLevel, summary({}, {"b"}, at(2)))},
           false, "", {}, at(2)),
       {}},
      {"re-exported buckets",
       make_facts({db("/s/d/x.db", {}, "d", K::Unrecognised, L::TwoLevel,
                      summary({}, {"w-synced-from-h"}))}),
       {"/s/d/x.db still contains re-exported \u2026-synced-from-\u2026 buckets (leftover from "
        "before #648)"}},
      {"staging file named test.db",
       make_facts({db("/s/d/test.db", {}, "d", K::Unrecognised, L::TwoLevel),
                   db("/s/e/Test.db", {}, "e", K::Unrecognised, L::TwoLevel)}),
       {"staging databases are still named test.db \u2014 leftover test scaffolding in a "
        "directory users are told to inspect"}},
  };
  // Compares whole vectors, so order matters too; the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(status_warnings(c.facts), c.expected) << c.name;
}

// Covers device ids shared between machines and a device's own files under an earlier id. The host
// is "alpha" throughout, and "me" is the id of the own staging entries.
TEST(Status, DeviceIdsThatAreNotOnePerDeviceAreNamed) {
  using K = EntryKind;
  using L = EntryLayout;
  // Names and hosts run in parallel: {"w_alpha", "w_beta"} with {"alpha", "beta"} puts w_beta on
  // host beta. The list of hosts must not be empty, because its first one also becomes the
  // summary's host, copied before the list is moved.
  auto buckets = [](std::vector<std::string> names, std::vector<std::string> hosts) {
    DbSummary s = summary(hosts.front(), std::move(names));
    s.bucket_hostnames = std::move(hosts);
    return s;
  };
  // Stands for the local server's buckets, both of host alpha. In the second row w_beta is
  // reported because it is neither here nor of this host.
  models::BucketMap local;
  for (const char* id : {"w_alpha", "afk_alpha"}) {
    models::Bucket b;
    b.id = id;
    b.hostname = "alpha";
    local.emplace(id, b);
  }
  struct Case {
    const char* name;
    std::vector<StatusEntry> entries;
    // Without a value the server did not answer. The bucket comparisons then stay silent, as the
    // last row shows, but the first row still warns because it needs only the folder names.
    std::optional<models::BucketMap> local;
    std::vector<std::string> expected;
  } cases[] = {
      {"this device's id in another host's folder",
       {db("/s/alpha/me/test.db", "alpha", "me", K::OwnStaging, L::ThreeLevel),
        db("/s/beta/me/test.db", "beta", "me", K::OwnStaging, L::ThreeLevel)},
       std::nullopt,
       {"This device's id me is also used by host 'beta' (/s/beta/me/test.db): two "
        "machines share one device id (a cloned disk?), so neither pulls the other's data. Give "
        "one of them a new device id: stop its zv-desktop, delete the file device_id in its "
        "zv-server-core data folder, and start it again."}},
      {"another host's bucket in this device's file",
       {db("/s/me/test.db", {}, "me", K::OwnStaging, L::TwoLevel,
           buckets({"w_alpha", "w_beta"}, {"alpha", "beta"}))},
       local,
       {"This device's file /s/me/test.db holds buckets of another host that this device does "
        "not have: [\"w_beta (host beta)\"]. Unless they were deleted here, another machine uses "
        "this device's id me (a cloned disk?) and writes the same file, so neither pulls the "
        "other's data. Give one of them a new device id: stop its zv-desktop, delete the file "
        "device_id in its zv-server-core data folder, and start it again."}},
      {"a peer's file with this device's buckets",
       {db("/s/old/test.db", {}, "old", K::Peer, L::TwoLevel,
           buckets({"w_alpha", "afk_alpha"}, {"alpha", "alpha"}))},
       local,
       {"The file /s/old/test.db (device_id old) holds this device's own buckets [\"w_alpha\", "
        "\"afk_alpha\"]: this device's own earlier file under another device id? A pass pulls it "
        "only while it holds events this device lacks; once no machine uses that id any more, "
        "remove it from the sync folder."}},
      {"the server's buckets unknown",
       {db("/s/me/test.db", {}, "me", K::OwnStaging, L::TwoLevel, buckets({"w_beta"}, {"beta"})),
        db("/s/old/test.db", {}, "old", K::Peer, L::TwoLevel, buckets({"w_alpha"}, {"alpha"}))},
       std::nullopt,
       {}},
  };
  for (auto& c : cases) {
    // Pull stays off and the configuration path empty, so the peer rows bring no warning about
    // pull.
    StatusFacts facts = make_facts(c.entries);
    facts.hostname = "alpha";
    facts.local_buckets = c.local;
    std::vector<std::string> warnings = status_warnings(facts);
    // Told apart by the other warnings' cases.
    std::erase_if(warnings, [](const std::string& w) {
      // Matches on how the texts begin. The files here are named test.db, and the first row has
      // "me" under two folders, so both warnings would otherwise join the lists. Rewording either
      // one in the program means changing these prefixes as well.
      return w.starts_with("staging databases") || w.starts_with("device_id me appears");
    });
    EXPECT_EQ(warnings, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zv::sync
