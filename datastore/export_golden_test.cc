// The export and the ranged read of a small fixture store, against files kept in tests/data: the
// bytes each writes must not change. The fixture holds data as this store writes it and rows as
// other writers left them (blanks, keys out of order, repeated keys, escapes, number forms), and
// rows that cannot be read. Set ZV_WRITE_GOLDEN=1 to write the files anew after a deliberate
// change of the layout.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "datastore/export.h"
#include "datastore/testing/sql_test_support.h"
#include "models/json_forms.h"
#include "platform/env.h"

namespace zv::datastore {
namespace {

using testing::at;
using testing::event_at;
using testing::seconds;
using testing::Store;

// ZV_SOURCE_DIR has to be a string literal, because it is joined to the path by literal
// concatenation.
const char* const kGoldenExport = ZV_SOURCE_DIR "/tests/data/golden_export.json";
const char* const kGoldenEvents = ZV_SOURCE_DIR "/tests/data/golden_events.json";

// Keeps the whole output in memory and does not fail, so an export error in these tests comes from
// the store or its queries.
class StringSink : public ExportSink {
 public:
  std::expected<void, DatastoreError> write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

void add_bucket(Store& s, const std::string& id, models::Json data) {
  models::Bucket b;
  b.id = id;
  b.type = "currentwindow";
  b.client = "zv-watcher-window";
  b.hostname = "desk";
  // A fixed creation time: the current time would change the golden bytes on each run.
  b.created = *models::datetime_from_civil(2024, 3, 5, 14, 7, 9, 250'000'000);
  b.data = std::move(data);
  ASSERT_TRUE(s.instance.create_bucket(s.conn, b));
}

// A row written as another writer left it, with the data text exactly as given.
void add_raw_row(Store& s, int64_t start_nanos, int64_t end_nanos, const std::string& data) {
  // Goes around the store's own insert, so the text reaches the table without being parsed or put
  // into canonical form. The bucket 'win' must exist already, as its row id is looked up by name.
  auto stmt = s.conn.prepare(
      "INSERT INTO events(bucketrow, starttime, endtime, data) "
      "VALUES ((SELECT id FROM buckets WHERE name = 'win'), ?1, ?2, ?3)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind(1, start_nanos));
  ASSERT_TRUE(stmt->bind(2, end_nanos));
  ASSERT_TRUE(stmt->bind(3, std::string_view(data)));
  ASSERT_TRUE(stmt->execute());
}

// The order of the calls below is part of the fixture. Raw rows take their times from their
// position, so a row added in the middle shifts the later ones and changes both golden files; new
// cases belong at the end.
void fill(Store& s) {
  add_bucket(s, "win", {{"k", {1, 2.5, -3}}, {"name", "desk \"one\""}});
  add_bucket(s, "empty", models::Json::object());
  add_bucket(s, "afk", {{"a", nullptr}});

  std::vector<models::Event> events;
  events.push_back(event_at(at(10), seconds(5),
                            {{"app", "editor"}, {"title", "main.cc \xE2\x80\x94 zorvek"}}));
  // Lasts 1.5 seconds and starts on a full nanosecond fraction. The space after \x01 ends the hex
  // escape; without it the d and e of "del" would be read as more hex digits.
  events.push_back(event_at(at(10, 0, 5, 123'456'789), models::Duration{1, 500'000'000},
                            {{"title", "quote \" backslash \\ tab \t newline \n ctrl \x01 del \x7F"},
                             {"url", "https://example.org/a?b=c&d=%20"}}));
  // Integers and floats must stay apart (1 against 1.0), the 64-bit limits must keep all their
  // digits, and 1.0 / 3.0 shows how many digits a double is given.
  events.push_back(event_at(
      at(10, 1), seconds(0),
      {{"n", 1},
       {"f", 1.0},
       {"neg", -5},
       {"big", std::numeric_limits<uint64_t>::max()},
       {"negbig", std::numeric_limits<int64_t>::min()},
       {"huge", 1e300},
       {"small", 1e-7},
       {"half", 0.5},
       {"third", 1.0 / 3.0}}));
  // A negative length puts the end two seconds before the start.
  events.push_back(event_at(at(10, 2), seconds(-2),
                            {{"a", {{"b", models::Json::array({{{"c", nullptr}}, true, false})}}},
                             {"empty_list", models::Json::array()},
                             {"empty_map", models::Json::object()}}));
  events.push_back(event_at(at(10, 3), models::Duration{0, 1}));
  // Has the same start and length as the event before it, so the order of the two in the export
  // rests on the id.
  events.push_back(event_at(at(10, 3), models::Duration{0, 1}, {{"same", "start"}}));
  // Begins before 1970 and reaches into it: the export cuts it at the epoch.
  events.push_back(
      event_at(*models::datetime_from_civil(1969, 12, 31, 23, 0, 0), seconds(7200), {{"old", 1}}));
  s.insert("win", std::move(events));
  // The second event runs from 09:01 to 10:01 and so crosses 10:00:30, the lower bound of the
  // ranged read below, where clipping makes a difference.
  s.insert("afk", {event_at(at(9), seconds(60), {{"status", "afk"}}),
                   event_at(at(9, 1), seconds(3600), {{"status", "not-afk"}})});

  const int64_t base = 1'704'103'200'000'000'000;  // 2024-01-01T10:00:00Z
  const int64_t minute = 60'000'000'000;
  // Raw rows start at 10:10 and follow a minute apart, each one second long. The eleventh, with
  // the empty key, starts at 10:20, exactly the upper bound of the ranged read.
  int64_t t = base + 10 * minute;
  auto raw = [&](const std::string& data) {
    add_raw_row(s, t, t + 1'000'000'000, data);
    t += minute;
  };
  raw("{\"b\": 1, \"a\": 2}");
  raw(" {\n\t\"title\" : \"spaced\" } ");
  raw("{\"a\":1,\"a\":2}");
  raw("{\"s\":\"\\u00e9\\/x\\u0041\",\"t\":\"\\ud83d\\ude00\",\"u\":\"\\u001f\\b\\f\"}");
  // Number forms a rewrite could change: an exponent without a point, minus zero, a trailing zero,
  // an integer beyond 64 bits, and a value too small for a double.
  raw("{\"x\":1E2,\"y\":-0,\"z\":1.50,\"w\":100000000000000000000,\"v\":-1e-400,\"u\":0.0}");
  // The largest unsigned and the smallest signed 64-bit integers, then one below the latter, which
  // no 64-bit integer can hold.
  raw("{\"big\":18446744073709551615,\"neg\":-9223372036854775808,\"negfloat\":"
      "-9223372036854775809}");
  raw("{\"z\":{\"b\":[1,{\"d\":2,\"c\":3}],\"a\":true},\"y\":null}");
  // The keys part at their fourth byte, 0xC3 against 'e' (0x65), so in byte order "cafe" comes
  // first although it is stored second.
  raw("{\"caf\xC3\xA9\":\"\xF0\x9F\x98\x80\",\"cafe\":\"x\"}");
  raw("{}");
  raw("{ }");
  raw("{\"\":\"empty key\"}");
  // Rows no reader takes: each is left out with a warning.
  raw("[1,2]");
  raw("not json");
  raw("{\"a\":1} trailing");
  // A byte that cannot occur in UTF-8; the next rows hold an unescaped control character and a
  // number beyond the range of a double.
  raw("{\"a\":\"\xFF\"}");
  raw("{\"a\":\"raw\ttab\"}");
  raw("{\"a\":1e400}");
  raw("\"text\"");
  raw("");
  // 130 nested objects, against 127 objects around one array, 128 levels in all, in deep_ok below.
  std::string deep;
  for (int i = 0; i < 130; ++i) deep += "{\"d\":";
  deep += "1";
  for (int i = 0; i < 130; ++i) deep += "}";
  raw(deep);
  std::string deep_ok;
  for (int i = 0; i < 127; ++i) deep_ok += "{\"d\":";
  deep_ok += "[1]";
  for (int i = 0; i < 127; ++i) deep_ok += "}";
  raw(deep_ok);
}

// A file that cannot be opened gives an empty string, which check_golden reports as a failure.
// Binary mode keeps line ends as they are.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void check_golden(const char* path, const std::string& actual) {
  // In this mode the file is replaced and nothing is compared, so the test has to be run again
  // without the variable to check anything.
  if (platform::env_text("ZV_WRITE_GOLDEN") == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  const std::string expected = read_file(path);
  ASSERT_FALSE(expected.empty()) << path;
  // Equal sizes are required before the std::mismatch below, which reads as many bytes of expected
  // as actual has.
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(actual == expected) << "first difference at byte "
                                  << std::mismatch(actual.begin(), actual.end(), expected.begin())
                                             .first -
                                         actual.begin();
}

TEST(ExportGoldenTest, TheFullExportIsReproducedByteForByte) {
  Store s;
  fill(s);
  StringSink sink;
  ASSERT_TRUE(write_buckets_export(s.instance, s.conn, std::nullopt, sink));
  check_golden(kGoldenExport, sink.text);
}

TEST(ExportGoldenTest, TheRangedReadIsReproducedByteForByte) {
  Store s;
  fill(s);
  std::string text;
  for (const char* id : {"win", "afk", "empty"}) {
    // Three buckets, two clip settings and two ranges give twelve lists, each followed by a line
    // break. The nesting of the loops is the layout of the file.
    for (bool clip : {false, true}) {
      auto events = s.instance.get_events(s.conn, id, at(10, 0, 30), at(10, 20), std::nullopt,
                                          clip);
      ASSERT_TRUE(events);
      models::write_event_list_json(text, *events);
      text += '\n';
      auto all = s.instance.get_events(s.conn, id, std::nullopt, std::nullopt, std::nullopt, clip);
      ASSERT_TRUE(all);
      models::write_event_list_json(text, *all);
      text += '\n';
    }
  }
  check_golden(kGoldenEvents, text);
}

}  // namespace
}  // namespace zv::datastore
