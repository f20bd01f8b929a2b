/*
 * Checks the report's JSON text, the reader's results and error messages, and the functions that
 * summarize, total and merge reports. Small reports are built by hand and fuller ones come from
 * sample_report, which gives three peers with one of each outcome in the pull and both modes. The
 * writer is pinned to exact text first, then its output is fed to the reader and compared with the
 * original report. Malformed and alternative inputs run through a table, and the tests share no
 * state.
 */
#include "sync/sync_report.h"

#include <gtest/gtest.h>

#include "sync/testing/sample_report.h"
#include "sync/testing/test_support.h"

namespace zv::sync {
namespace {

// Counts nanoseconds from 1970-01-01T00:00:00Z, so small numbers give times whose order is plain
// to see.
models::DateTime at(int64_t unix_nanos) { return models::datetime_from_unix_nanos(unix_nanos); }

using testing::sample_report;

TEST(SyncReport, WritesTheFileFormat) {
  SyncReport r;
  r.started = at(0);
  r.finished = at(1);
  r.mode = SyncMode::Push;
  r.pushed.push_back({"a", 2, std::nullopt});
  // The whole text is compared, so indentation, key order and the missing final line break are all
  // fixed. A zero fraction is left out of the time, one nanosecond takes nine digits, and an
  // absent resumed_at is written as null.
  EXPECT_EQ(sync_report_json(r),
            "{\n"
            "  \"started\": \"1970-01-01T00:00:00Z\",\n"
            "  \"finished\": \"1970-01-01T00:00:00.000000001Z\",\n"
            "  \"mode\": \"push\",\n"
            "  \"peers\": [],\n"
            "  \"pushed\": [\n"
            "    {\n"
            "      \"bucket_id\": \"a\",\n"
            "      \"events_new\": 2,\n"
            "      \"resumed_at\": null\n"
            "    }\n"
            "  ],\n"
            "  \"warnings\": []\n"
            "}");
  SyncReport p = sample_report(SyncMode::Pull);
  std::string text = sync_report_json(p);
  // The search text includes the line breaks and the indentation, so it also fixes how deep the
  // outcome is nested and that the kind comes before the reason.
  EXPECT_NE(text.find("      \"outcome\": {\n        \"kind\": \"skipped\",\n        \"reason\": "
                      "\"old\"\n      },"),
            std::string::npos)
      << text;
  // Fractions are written in groups of three digits: 120 milliseconds give .120, and a further 500
  // microseconds give .120500.
  EXPECT_NE(text.find("\"started\": \"2023-11-14T22:13:20.120Z\""), std::string::npos);
  EXPECT_NE(text.find("\"resumed_at\": \"2023-11-14T22:13:20.120500Z\""), std::string::npos);
}

// Runs through all three modes, which also proves that the reader's list of mode names is in the
// order of the enum.
TEST(SyncReport, ReadsBackWhatItWrites) {
  for (SyncMode mode : {SyncMode::Push, SyncMode::Pull, SyncMode::Both}) {
    SyncReport r = sample_report(mode);
    auto back = parse_sync_report(sync_report_json(r));
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
    // The other extreme: no peers, buckets or warnings, and times left at their defaults. The
    // added line breaks show that white space after the record is allowed.
    SyncReport empty;
    empty.mode = mode;
    auto back_empty = parse_sync_report(sync_report_json(empty) + "\n\n");
    ASSERT_TRUE(back_empty) << back_empty.error();
    EXPECT_EQ(*back_empty, empty);
  }
}

TEST(SyncReport, ReaderFaults) {
  // The members that most cases share, without braces so that a case can add its own. The start
  // time has a +02:00 offset, which the check after the loop relies on.
  const std::string kHead =
      R"("started":"2024-01-01T12:00:00+02:00","finished":"2024-01-01T12:00:00Z","mode":"push")";
  // An expected error need only be a part of the message, so many cases leave out the line and
  // column. The inputs cover missing, duplicate and unknown keys, both ends of the number checks
  // (9223372036854775807 reads, one more does not), and the array forms of the records.
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `started` at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct SyncReport at line 1 column 1"},
      {"{" + kHead + R"(,"peers":[]})", "missing field `pushed`"},
      {"{" + kHead + R"(,"peers":[],"pushed":[]})", ""},
      {"{" + kHead + R"(,"peers":[],"pushed":[],"x":{"a":[1,{"b":null}]}})", ""},
      {"{" + kHead + R"(,"peers":[],"pushed":[],"x":{"a":[1,}})", "expected value"},
      {"{" + kHead + R"(,"peers":[],"pushed":[],"peers":[]})", "duplicate field `peers`"},
      {"{" + kHead + R"(,"peers":[],"pushed":[{"bucket_id":"a","events_new":3.0}]})",
       "invalid type: floating point `3.0`, expected i64"},
      {"{" + kHead +
           R"(,"peers":[],"pushed":[{"bucket_id":"a","events_new":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"{" + kHead +
           R"(,"peers":[],"pushed":[{"bucket_id":"a","events_new":9223372036854775807}]})",
       ""},
      {"{" + kHead + R"(,"peers":[],"pushed":[["a",1]]})",
       "invalid length 2, expected struct BucketReport with 3 elements"},
      {R"(["2024-01-01T00:00:00Z","2024-01-01T00:00:00Z","push",[],[]])", ""},
      {R"(["2024-01-01T00:00:00Z","2024-01-01T00:00:00Z","push",[]])",
       "invalid length 4, expected struct SyncReport with 6 elements"},
      {R"({"started":"2024-01-01T00:00:00Z","finished":"2024-01-01T00:00:00Z","mode":"Push","peers":[],"pushed":[]})",
       "unknown variant `Push`, expected one of `push`, `pull`, `both`"},
      {R"({"started":"2024-01-01T00:00:00","finished":"2024-01-01T00:00:00Z","mode":"push","peers":[],"pushed":[]})",
       "premature end of input"},
      {"{" + kHead +
           R"(,"peers":[{"device_id":"d","hostname":"h","path":"/p","outcome":{"reason":"r","kind":"skipped","z":1},"buckets":[]}],"pushed":[]})",
       ""},
      {"{" + kHead +
           R"(,"peers":[{"device_id":"d","hostname":"h","path":"/p","outcome":{"kind":"skipped"},"buckets":[]}],"pushed":[]})",
       "missing field `reason`"},
      {"{" + kHead + R"(,"peers":[],"pushed":[]} x)", "trailing characters"},
      // The other forms of the enums, and the faults of the array forms.
      {R"(["2024-01-01T00:00:00Z","2024-01-01T00:00:00Z",{"pull":null},[],[],[]])", ""},
      {R"(["2024-01-01T00:00:00Z","2024-01-01T00:00:00Z","push",[],[],[],1])",
       "trailing characters at line 1 column 64"},
      {R"(["2024-01-01T00:00:00Z","2024-01-01T00:00:00Z",5,[],[]])",
       "expected value"},
      {R"(["2024-01-01T00:00:00Z","2024-01-01T00:00:00Z",{"pull":null,"push":null},[],[]])",
       "expected value"},
      {"{" + kHead +
           R"(,"peers":[["d","h","/p",["skipped","old"],[]],["e","h","/q",["imported"],[]]],"pushed":[]})",
       ""},
      {"{" + kHead + R"(,"peers":[["d","h","/p",["failed"],[]]],"pushed":[]})",
       "invalid length 0, expected struct variant PeerOutcome::Failed with 1 element"},
      {"{" + kHead + R"(,"peers":[["d","h","/p",[],[]]],"pushed":[]})", "missing field `kind`"},
      {"{" + kHead + R"(,"peers":[["d","h","/p",["imported","x"],[]]],"pushed":[]})",
       "trailing characters"},
      {"{" + kHead + R"(,"peers":[["d","h","/p",{"kind":"gone"},[]]],"pushed":[]})",
       "unknown variant `gone`, expected one of `imported`, `skipped`, `failed`"},
      {"{" + kHead +
           R"(,"peers":[["d","h","/p",{"kind":"imported","kind":"imported"},[]]],"pushed":[]})",
       "duplicate field `kind`"},
      {"{" + kHead + R"(,"peers":[["d","h",7,"imported",[]]],"pushed":[]})",
       "invalid type: integer `7`, expected path string"},
      {"{" + kHead + R"(,"peers":[],"pushed":[{"bucket_id":"a","events_new":1e400}]})",
       "number out of range"},
      {"{" + kHead + R"(,"peers":[],"pushed":[{"bucket_id":"a","events_new":1},]})",
       "trailing comma"},
      {"{" + kHead + R"(,"peers":[],"pushed":[],"warnings":["a",null]})",
       "invalid type: null, expected a string"},
      {"{" + kHead + R"(,"peers":[],"pushed":[{"bucket_id":"a\u0001"}]})",
       "missing field `events_new`"},
      {"{" + kHead + R"(,"peers":[],"pushed":[],"warnings":"\u0001"})",
       R"(invalid type: string "\u{1}", expected a sequence)"},
  };
  for (const auto& c : cases) {
    auto r = parse_sync_report(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      // Must stop here when the text was read after all, since the result would then hold no error
      // to look at.
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.text << ": " << r.error();
    }
  }
  // Reading keeps the instant and not the offset: 12:00 at +02:00 is written back as 10:00Z.
  auto shifted = parse_sync_report("{" + kHead + R"(,"peers":[],"pushed":[]})");
  ASSERT_TRUE(shifted);
  EXPECT_EQ(models::datetime_to_json_text(shifted->started), "2024-01-01T10:00:00Z");
}

TEST(SyncReport, DeepNestingIsRefusedInRecordsAndSkippedInUnknownKeys) {
  // The unknown key "x" holds 100000 nested arrays, far over the 127 levels allowed for records.
  // It must still be passed over, and the known fields after it must be read, so skipping may not
  // be bound by that limit.
  std::string deep_unknown =
      R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') +
      R"(,"started":"2024-01-01T00:00:00Z","finished":"2024-01-01T00:00:00Z","mode":"push","peers":[],"pushed":[]})";
  EXPECT_TRUE(parse_sync_report(deep_unknown));
  // 200 opening brackets that are never closed. Only the failure is asserted, not its text.
  std::string deep_record = std::string(200, '[');
  auto r = parse_sync_report(deep_record);
  ASSERT_FALSE(r);
}

// Follows the numbers of the sample through the summary, the total and a merge; a change to
// sample_report changes the expected texts here.
TEST(SyncReport, SummaryMergeAndTotals) {
  SyncReport push;
  push.mode = SyncMode::Push;
  EXPECT_EQ(report_summary(push), "Pushed 0 new events across 0 bucket(s)");
  SyncReport pull = sample_report(SyncMode::Pull);
  // Warnings are appended to the summary after semicolons, so they are cleared to see the bare
  // sentence first and then set to two known ones.
  pull.warnings.clear();
  EXPECT_EQ(report_summary(pull), "Pulled 10 new events from 1/3 peers (1 skipped, 1 failed)");
  pull.warnings = {"W1", "W2"};
  EXPECT_EQ(report_summary(pull),
            "Pulled 10 new events from 1/3 peers (1 skipped, 1 failed); W1; W2");
  // The sample's pushed count is negative and is printed as it stands. The total below adds both
  // directions: 10 pulled and -5 pushed make 5.
  EXPECT_EQ(report_summary(sample_report(SyncMode::Both)),
            "Synced 10 events in from 1/3 peers (1 skipped, 1 failed); pushed -5 events; W1; W2");
  EXPECT_EQ(report_total_events(sample_report(SyncMode::Both)), 5);

  SyncReport target = push;
  // The two spans overlap, 10 to 20 and 5 to 15, so the merged report must take its start from the
  // other report and keep its own finish: 5 to 20.
  target.started = at(10);
  target.finished = at(20);
  SyncReport other = sample_report(SyncMode::Pull);
  other.started = at(5);
  other.finished = at(15);
  merge_reports(target, other);
  // Merging a push with a pull widens the mode to Both, while the merge of two pushes further down
  // stays Push.
  EXPECT_EQ(target.mode, SyncMode::Both);
  EXPECT_EQ(target.started, at(5));
  EXPECT_EQ(target.finished, at(20));
  // The target had no peers of its own, so the three are those of the pull report.
  EXPECT_EQ(target.peers.size(), 3u);
  SyncReport push2 = push;
  merge_reports(push2, push);
  EXPECT_EQ(push2.mode, SyncMode::Push);

  add_pull_failure(target, "a", "gone");
  add_push_failure(target, "full");
  // Looked up from the end, because the merged report may already hold warnings; new ones are
  // appended in the order of the calls.
  EXPECT_EQ(target.warnings.back(), "push failed: full");
  EXPECT_EQ(target.warnings[target.warnings.size() - 2], "pull from a failed: gone");
}


}  // namespace
}  // namespace zv::sync
