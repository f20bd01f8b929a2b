/*
 * Checks the JSON readers and writers of the model records by exact text. In the table tests an
 * input goes through a reader, a successful record is written back with its writer, and the
 * resulting text, or "error: " with the error text and position, is compared with the wanted one.
 * Further tests look at single fields, the text form against the value form, and reports that
 * leave by a side channel. Those reports go to a process-wide stream or to the log, so the
 * capturing object has to exist before the reader runs. Because line and column are part of the
 * wanted texts, changing a shared fragment's length shifts the expected columns.
 */
#include "models/json_forms.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "platform/log.h"
#include "testing/log_capture.h"

namespace zv::models {
namespace {

// A reader's outcome as one text: the record written back, or the error text.
template <typename T>
std::string outcome(const JsonResult<T>& r, void (*write)(std::string&, const T&)) {
  // The error is touched only on failure and the record only on success, since std::expected
  // allows each access in just that state.
  if (!r) return "error: " + r.error().text();
  std::string out;
  write(out, *r);
  return out;
}

struct Case {
  // Also printed when the comparison fails, which is how a failing row is found in its table.
  std::string input;
  std::string want;  // written back, or "error: " and the error text
};

// These 34 characters are counted in many expected columns. With both braces an object of just
// this member is 36 long, so its missing `data` is reported at column 36, the closing brace.
constexpr const char* kT = R"("timestamp":"2024-01-01T10:00:00Z")";

// Adds exactly one character before the members, so the first member starts at column 2.
std::string obj(const std::string& members) { return "{" + members + "}"; }

TEST(EventJsonTest, ReadEvent) {
  // The written form of several different inputs: an absent id comes back as null and an absent
  // duration as 0.0, so the text differs from what was read.
  const std::string plain =
      R"({"id":null,"timestamp":"2024-01-01T10:00:00Z","duration":0.0,"data":{}})";
  // A std::string copy is needed because `+` cannot join a char pointer and a string literal.
  const std::string t = kT;
  // Columns count from 1 and name the last character taken: the end of a scalar, the opening
  // bracket of a container of the wrong kind, the closing quote of a repeated key, the closing
  // bracket when something is missing. The second `timestamp` key ends at 1 + 34 + 1 + 11 = 47. In
  // the array form the reported length includes fields filled by default: two given elements plus
  // the defaulted duration give "invalid length 3", as data has no default.
  const Case cases[] = {
      {obj(t + R"(,"data":{})"), plain},
      {obj(t + R"(,"data":{},"extra":[1,{"x":null}])"), plain},
      {obj(R"("id":null,)" + t + R"(,"data":{})"), plain},
      {obj(R"("id":7,)" + t + R"(,"duration":90,"data":{"b":1,"a":[2.5]})"),
       R"({"id":7,"timestamp":"2024-01-01T10:00:00Z","duration":90.0,"data":{"a":[2.5],"b":1}})"},
      {obj(t + R"(,"duration":90.0,"data":{})"),
       R"({"id":null,"timestamp":"2024-01-01T10:00:00Z","duration":90.0,"data":{}})"},
      {obj(t + R"(,"duration":-1.5,"data":{})"),
       R"({"id":null,"timestamp":"2024-01-01T10:00:00Z","duration":-1.5,"data":{}})"},
      {obj(R"("id":-3,"timestamp":"2024-01-01 12:00:00.5+02:00","data":{"k":{"k":1}})"),
       R"({"id":-3,"timestamp":"2024-01-01T10:00:00.500Z","duration":0.0,"data":{"k":{"k":1}}})"},
      {obj(t + R"(,"data":{"a":1,"a":2})"),
       R"({"id":null,"timestamp":"2024-01-01T10:00:00Z","duration":0.0,"data":{"a":2}})"},
      {R"([null,"2024-01-01T10:00:00+02:00",1.5,{}])",
       R"({"id":null,"timestamp":"2024-01-01T08:00:00Z","duration":1.5,"data":{}})"},
      // errors
      {obj(t + "," + t + R"(,"data":{})"),
       "error: duplicate field `timestamp` at line 1 column 47"},
      {"{}", "error: missing field `timestamp` at line 1 column 2"},
      {obj(R"("data":{})"), "error: missing field `timestamp` at line 1 column 11"},
      {obj(t), "error: missing field `data` at line 1 column 36"},
      {obj(t + R"(,"data":{},"duration":null)"),
       "error: invalid type: null, expected f64 at line 1 column 61"},
      {obj(t + R"(,"data":{},"duration":"1")"),
       "error: invalid type: string \"1\", expected f64 at line 1 column 60"},
      {obj(R"("id":5.0,)" + t + R"(,"data":{})"),
       "error: invalid type: floating point `5.0`, expected i64 at line 1 column 9"},
      {obj(R"("id":9223372036854775808,)" + t + R"(,"data":{})"),
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
      {obj(R"("id":"1",)" + t + R"(,"data":{})"),
       "error: invalid type: string \"1\", expected i64 at line 1 column 9"},
      {obj(R"("timestamp":5,"data":{})"),
       "error: invalid type: integer `5`, expected an RFC 3339 formatted date and time string at "
       "line 1 column 14"},
      {obj(R"("timestamp":"2024-01-01X10:00:00Z","data":{})"),
       "error: input contains invalid characters at line 1 column 35"},
      {obj(R"("timestamp":"2024-02-30T10:00:00Z","data":{})"),
       "error: input is out of range at line 1 column 35"},
      {obj(R"("timestamp":"2024-01-01T10:00","data":{})"),
       "error: premature end of input at line 1 column 31"},
      {obj(R"("timestamp":"2024-01-01T10:00:00Z!","data":{})"),
       "error: trailing input at line 1 column 36"},
      {obj(t + R"(,"data":[])"),
       "error: invalid type: sequence, expected a map at line 1 column 44"},
      {obj(t + R"(,"data":null)"), "error: invalid type: null, expected a map at line 1 column 47"},
      {"[]", "error: invalid length 0, expected struct Event with 4 elements at line 1 column 2"},
      {"[null]",
       "error: invalid length 1, expected struct Event with 4 elements at line 1 column 6"},
      {R"([null,"2024-01-01T10:00:00+02:00"])",
       "error: invalid length 3, expected struct Event with 4 elements at line 1 column 34"},
      {R"([null,"2024-01-01T10:00:00Z",1,{},5])",
       "error: invalid length 5, expected fewer elements in array at line 1 column 36"},
      {"5", "error: invalid type: integer `5`, expected struct Event at line 1 column 1"},
      {"\"x\"", "error: invalid type: string \"x\", expected struct Event at line 1 column 3"},
      {"{\n\"timestamp\": true}",
       "error: invalid type: boolean `true`, expected an RFC 3339 formatted date and time string "
       "at line 2 column 17"},
      {R"({"timestamp":)",
       "error: syntax error while parsing value - unexpected end of input; expected '[', '{', or "
       "a literal at line 1 column 13"},
      {obj(t + R"(,"data":{})") + " x",
       "error: syntax error while parsing value - invalid literal; expected end of input at line "
       "1 column 48"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome<Event>(read_event_json(c.input), write_event_json), c.want) << c.input;
  }
}

TEST(EventJsonTest, EventFromValueVisitsKeysInOrderAndHasNoPosition) {
  // When several members are bad, the error names the first in key order and not in text order.
  // With 5 for data, that is reported although `timestamp` stands first in the text; once data is
  // valid, the null duration is next.
  const Case cases[] = {
      {R"({"timestamp":"2024-01-01T10:00:00Z","data":{}})",
       R"({"id":null,"timestamp":"2024-01-01T10:00:00Z","duration":0.0,"data":{}})"},
      // data is visited before duration and timestamp
      {R"({"timestamp":5,"duration":null,"data":5})",
       "error: invalid type: integer `5`, expected a map"},
      {R"({"timestamp":5,"duration":null,"data":{}})", "error: invalid type: null, expected f64"},
      {R"({"data":{}})", "error: missing field `timestamp`"},
      {R"([null,"2024-01-01T10:00:00Z",1,{},5])",
       "error: invalid length 5, expected fewer elements in array"},
      {R"([null,"2024-01-01T10:00:00Z"])",
       "error: invalid length 3, expected struct Event with 4 elements"},
      {"42", "error: invalid type: integer `42`, expected struct Event"},
      {"-4", "error: invalid type: integer `-4`, expected struct Event"},
  };
  for (const Case& c : cases) {
    auto value = parse_json(c.input);
    // Stops the test here if the input itself does not parse, because the next line dereferences
    // the value.
    ASSERT_TRUE(value);
    EXPECT_EQ(outcome<Event>(event_from_json_value(*value), write_event_json), c.want) << c.input;
  }
}

TEST(EventJsonTest, WritersAndValueForm) {
  Event e;
  e.id = 3;
  // The last argument is in nanoseconds, so 500'000'000 is half a second and is written as
  // ".500Z".
  e.timestamp = *datetime_from_civil(2024, 1, 1, 10, 0, 1, 500'000'000);
  e.duration = duration_from_seconds(5);
  // Key b is given before a to show that data is written with sorted keys whatever the insertion
  // order.
  e.data = {{"b", 1}, {"a", -1.25}};
  EXPECT_EQ(
      event_to_json(e),
      R"({"id":3,"timestamp":"2024-01-01T10:00:01.500Z","duration":5.0,"data":{"a":-1.25,"b":1}})");
  EXPECT_EQ(
      json_to_string(event_to_json_value(e)),
      R"({"data":{"a":-1.25,"b":1},"duration":5.0,"id":3,"timestamp":"2024-01-01T10:00:01.500Z"})");
  // The value form reads back as the same event, id included.
  auto again = event_from_json_value(event_to_json_value(e));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(event_equals(*again, e));
  // The id has its own check, so the test does not rely on event_equals to compare it.
  EXPECT_EQ(again->id, 3);
  Event none;
  // A default event has the epoch as timestamp and an empty object, not null, as data. Its id key
  // is still written, as null.
  EXPECT_EQ(json_to_string(event_to_json_value(none)),
            R"({"data":{},"duration":0.0,"id":null,"timestamp":"1970-01-01T00:00:00Z"})");
  // The sorted writer gives the value form's text, with and without an id.
  for (const Event& event : {e, none}) {
    // Needs a fresh string for each event because the writers append and do not clear.
    std::string sorted;
    write_event_json_sorted(sorted, event);
    EXPECT_EQ(sorted, json_to_string(event_to_json_value(event)));
  }
  std::string list;
  // The event without an id comes first and the one with id 3 second, so a mixed-up order or an id
  // carried from one element to another would show below.
  write_event_list_json(list, std::vector<Event>{none, e});
  auto back = read_event_list_json(list);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_TRUE(event_equals((*back)[1], e));
  EXPECT_EQ((*back)[1].id, 3);
  EXPECT_EQ((*back)[0].id, std::nullopt);
}

TEST(EventJsonTest, StrictListFailsOnTheFirstBadElement) {
  auto ok = read_event_list_json("[]");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->empty());
  // Column 59 is the second element's closing brace: the bracket is 1, the first object of 46
  // characters ends at 47, the comma is 48, and the 11 characters of the second object end at 59.
  // The position counts from the start of the list, not of the element.
  auto bad = read_event_list_json(std::string("[") + obj(std::string(kT) + R"(,"data":{})") +
                                  R"(,{"data":{}}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "missing field `timestamp` at line 1 column 59");
  // What the whole-list reading does not take is read element by element, with the same result.
  auto mixed = read_event_list_json(std::string("[") + obj(std::string(kT) + R"(,"data":{"a":1})") +
                                    R"(,[null,"2024-01-01T10:00:00Z",1.5,{}]])");
  ASSERT_TRUE(mixed) << mixed.error().text();
  ASSERT_EQ(mixed->size(), 2u);
  // The object-form element must keep its data although its neighbour uses the array form; both
  // forms may stand in one list.
  EXPECT_EQ((*mixed)[0].data, Json({{"a", 1}}));
  // The array form gives the duration in seconds as its third element, so 1.5 becomes
  // 1'500'000'000 nanoseconds.
  EXPECT_EQ((*mixed)[1].duration, duration_from_nanos(1'500'000'000));
  auto repeated = read_event_list_json(std::string("[") +
                                       obj(std::string(kT) + R"(,"data":{},"data":{})") + "]");
  ASSERT_FALSE(repeated);
  // Only the phrase is checked here, so this case does not depend on the column.
  EXPECT_NE(repeated.error().text().find("duplicate field `data`"), std::string::npos)
      << repeated.error().text();
  auto not_list = read_event_list_json("{}");
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error().text(), "invalid type: map, expected a sequence at line 1 column 1");
}

// The three keys a bucket cannot do without, 38 characters long. Inside braces a following
// member's comma is column 40, so a repeated `type` key ends at 46, as the table below expects.
const std::string kBucketHead = R"("type":"t","client":"c","hostname":"h")";
// What a bucket with just the required keys is written as: id is an empty string and data an empty
// object, while created, events and last_updated are null.
const std::string kBucketDefaults =
    R"({"id":"","type":"t","client":"c","hostname":"h","created":null,"data":{},)"
    R"("metadata":{"start":null,"end":null},"events":null,"last_updated":null})";

TEST(BucketJsonTest, ReadBucket) {
  const std::string ev1 = R"({"timestamp":"2024-01-01T10:00:00Z","data":{}})";
  // The timestamp is repeated on purpose. The strict event reader would refuse this element; in a
  // bucket's events it is kept with the later time, 12:00.
  const std::string ev2 =
      R"({"timestamp":"2024-01-01T11:00:00Z","timestamp":"2024-01-01T12:00:00Z","data":{"k":1}})";
  // `metadata` and `bid` are skipped like unknown keys, so a wrong type or a repeat in `metadata`
  // does no harm. The array form therefore has 8 elements and no metadata. Its lengths count
  // defaulted fields: "[]" gives length 1 because id is filled in and type is the first field
  // missing, and five elements give 6 because data is filled in before events is missed.
  const Case cases[] = {
      {obj(kBucketHead), kBucketDefaults},
      {obj(kBucketHead + R"(,"metadata":{"start":"x","end":[1]},"metadata":5)"), kBucketDefaults},
      {obj(kBucketHead + R"(,"events":null,"created":null,"bid":5)"), kBucketDefaults},
      {obj(R"("id":"b1","created":"2024-01-01T10:00:00+01:00","data":{"z":1,"a":true},)" +
           kBucketHead + R"(,"last_updated":"2024-01-02T00:00:00Z","events":[])"),
       R"({"id":"b1","type":"t","client":"c","hostname":"h","created":"2024-01-01T09:00:00Z",)"
       R"("data":{"a":true,"z":1},"metadata":{"start":null,"end":null},"events":[],)"
       R"("last_updated":"2024-01-02T00:00:00Z"})"},
      // Lenient events: null, a number, an event without timestamp are dropped; a repeated key
      // inside an element keeps its last value because the element is read as a value first.
      {obj(kBucketHead + R"(,"events":[)" + ev1 + R"(,null,42,{"data":{}},)" + ev2 + "]"),
       R"({"id":"","type":"t","client":"c","hostname":"h","created":null,"data":{},)"
       R"("metadata":{"start":null,"end":null},"events":[{"id":null,"timestamp":)"
       R"("2024-01-01T10:00:00Z","duration":0.0,"data":{}},{"id":null,"timestamp":)"
       R"("2024-01-01T12:00:00Z","duration":0.0,"data":{"k":1}}],"last_updated":null})"},
      {R"(["a","t","c","h",null,{},null,null])",
       R"({"id":"a","type":"t","client":"c","hostname":"h","created":null,"data":{},)"
       R"("metadata":{"start":null,"end":null},"events":null,"last_updated":null})"},
      // errors
      {obj(R"("client":"c","hostname":"h")"), "error: missing field `type` at line 1 column 29"},
      {obj(R"("type":"t","hostname":"h")"), "error: missing field `client` at line 1 column 27"},
      {obj(R"("type":"t","client":"c")"), "error: missing field `hostname` at line 1 column 25"},
      {"{}", "error: missing field `type` at line 1 column 2"},
      {obj(kBucketHead + R"(,"type":"u")"), "error: duplicate field `type` at line 1 column 46"},
      {obj(kBucketHead + R"(,"id":5)"),
       "error: invalid type: integer `5`, expected a string at line 1 column 46"},
      {obj(kBucketHead + R"(,"events":{})"),
       "error: invalid type: map, expected a sequence at line 1 column 50"},
      {obj(kBucketHead + R"(,"created":"yesterday")"),
       "error: input contains invalid characters at line 1 column 61"},
      {obj(kBucketHead + R"(,"data":"x")"),
       "error: invalid type: string \"x\", expected a map at line 1 column 50"},
      {"[]", "error: invalid length 1, expected struct Bucket with 8 elements at line 1 column 2"},
      {R"(["a","t","c","h"])",
       "error: invalid length 4, expected struct Bucket with 8 elements at line 1 column 17"},
      {R"(["a","t","c","h",null])",
       "error: invalid length 6, expected struct Bucket with 8 elements at line 1 column 22"},
      {R"(["a","t","c","h",null,{},null])",
       "error: invalid length 7, expected struct Bucket with 8 elements at line 1 column 30"},
      {"true", "error: invalid type: boolean `true`, expected struct Bucket at line 1 column 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome<Bucket>(read_bucket_json(c.input), write_bucket_json), c.want) << c.input;
  }
}

// Captures what the lenient reader writes about discarded elements.
class DiscardedStream {
 public:
  // Redirects the reader's process-wide stream for as long as this object lives, so two of them
  // must not overlap.
  DiscardedStream() : file_(std::tmpfile()) { set_discarded_event_stream(file_); }
  ~DiscardedStream() {
    // The stream is put back before the file is closed; in the other order the reader would be
    // left holding a closed file.
    set_discarded_event_stream(stderr);
    std::fclose(file_);
  }
  // Returns everything written since construction, not just what is new since the last call.
  // Reading to the end of the file leaves the position there, so later reports are appended after
  // the earlier ones.
  std::string text() {
    // C requires a flush or a repositioning between writing to and reading from the same stream.
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[256];
    // The last block is usually shorter than the buffer, so only the n bytes actually read are
    // appended.
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  // Owned by this object: opened in the constructor, closed in the destructor, and only lent to
  // the reader.
  std::FILE* file_;
};

TEST(BucketJsonTest, LenientListKeepsEveryElementKind) {
  DiscardedStream discarded;
  auto list = read_event_list_lenient(
      R"([{"timestamp":"2024-01-01T10:00:00Z","data":{}},null,42,"s",{"data":{}},[1]])");
  ASSERT_TRUE(list);
  // No element is dropped while reading. The null becomes TryParseNotPresent, and the number,
  // string, incomplete object and array become TryParseUnparsed; leaving them out is up to
  // events() and take_inner().
  ASSERT_EQ(list->inner.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<Event>(list->inner[0]));
  EXPECT_TRUE(std::holds_alternative<TryParseNotPresent>(list->inner[1]));
  for (size_t i = 2; i < 6; ++i) {
    EXPECT_TRUE(std::holds_alternative<TryParseUnparsed>(list->inner[i])) << i;
  }
  // An unparsed element keeps its original value.
  EXPECT_EQ(json_to_string(std::get<TryParseUnparsed>(list->inner[4]).value), R"({"data":{}})");
  EXPECT_EQ(list->events().size(), 1u);
  // Moves the list's contents out, so `list` must not be read for its elements after this line.
  std::vector<Event> events = std::move(*list).take_inner();
  EXPECT_EQ(events.size(), 1u);
  // Elements that are valid JSON but no event are set aside silently; the stream is for elements
  // that are not JSON at all.
  EXPECT_EQ(discarded.text(), "");

  auto not_list = read_event_list_lenient("{}");
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error().text(), "invalid type: map, expected a sequence at line 1 column 1");
}

TEST(BucketJsonTest, ElementThatIsNoJsonIsReportedAndFailsTheRead) {
  DiscardedStream discarded;
  // Column 59 is the brace that cuts the literal short: the events bracket is at 50, the element
  // starts at 51, "tru" fills 56 to 58. The good element after it does not save the read.
  auto b = read_bucket_json(obj(kBucketHead + R"(,"events":[{"a":tru},{}])"));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(),
            "syntax error while parsing value - invalid literal at line 1 column 59");
  // The same error text is both returned to the caller and quoted in the report, position
  // included.
  EXPECT_EQ(discarded.text(),
            "Failed to parse event because 'syntax error while parsing value - invalid literal at "
            "line 1 column 59', the event will be discarded\n");
  // Nesting beyond the reader's limit inside an element counts as no valid JSON too.
  std::string deep =
      obj(kBucketHead + R"(,"events":[)" + std::string(200, '[') + std::string(200, ']') + "]");
  // The brackets are balanced, so depth is the only fault. The 200 levels have to stay above
  // kJsonMaxDepth, or this would read as an ordinary unparsed element.
  auto d = read_bucket_json(deep);
  ASSERT_FALSE(d);
  // `description` is the message without the position that text() adds.
  EXPECT_EQ(d.error().description, "recursion limit exceeded");
  // Uses a search because the captured text still begins with the report of the first read.
  EXPECT_NE(discarded.text().find("because 'recursion limit exceeded at line 1 column"),
            std::string::npos);
  // A syntax error outside the events list is no discarded event.
  auto c = read_bucket_json(obj(kBucketHead + R"(,"data":{"a":tru})"));
  ASSERT_FALSE(c);
  EXPECT_EQ(discarded.text().find("column 58"), std::string::npos);
}

TEST(BucketJsonTest, WriteKeepsOnlyParsedEvents) {
  Bucket b;
  // Set to show that it does not appear in the written text.
  b.bid = 9;
  b.id = "b";
  b.type = "t";
  b.client = "c";
  b.hostname = "h";
  b.created = *datetime_from_civil(2024, 1, 1);
  b.metadata.start = *datetime_from_civil(2024, 1, 1, 1);
  Event e;
  e.timestamp = *datetime_from_civil(2024, 1, 1, 2);
  // One element of each kind; the written list holds just the first, with no null left in place of
  // the others.
  b.events = TryVec{{e, TryParseNotPresent{}, TryParseUnparsed{Json(5)}}};
  EXPECT_EQ(bucket_to_json(b),
            R"({"id":"b","type":"t","client":"c","hostname":"h","created":"2024-01-01T00:00:00Z",)"
            R"("data":{},"metadata":{"start":"2024-01-01T01:00:00Z","end":null},"events":[{"id":)"
            R"(null,"timestamp":"2024-01-01T02:00:00Z","duration":0.0,"data":{}}],)"
            R"("last_updated":null})");
  std::string meta;
  write_bucket_metadata_json(meta, BucketMetadata{});
  EXPECT_EQ(meta, R"({"start":null,"end":null})");
}

TEST(BucketsExportJsonTest, ExportReadsAndWritesBackToTheSameText) {
  // Already in the writer's exact form, with sorted data keys, explicit nulls, "5.0" for a whole
  // duration and fractions of three or six digits, so reading and writing must give it back
  // unchanged.
  const std::string doc =
      R"({"buckets":{"a-host":{"id":"a-host","type":"currentwindow","client":"w","hostname":"host",)"
      R"("created":"2024-01-01T00:00:00.123Z","data":{"device_id":"d1","n":[1,-1,1.5]},)"
      R"("metadata":{"start":null,"end":null},"events":[{"id":1,"timestamp":)"
      R"("2024-01-01T10:00:00Z","duration":5.0,"data":{"app":"x","title":"\"q\""}},{"id":2,)"
      R"("timestamp":"2024-01-01T10:00:05.000001Z","duration":0.001,"data":{}}],)"
      R"("last_updated":"2024-01-02T00:00:00Z"},"b":{"id":"b","type":"t","client":"c",)"
      R"("hostname":"h","created":null,"data":{},"metadata":{"start":null,"end":null},)"
      R"("events":null,"last_updated":null}}})";
  auto e = read_buckets_export_json(doc);
  ASSERT_TRUE(e) << e.error().text();
  std::string out;
  write_buckets_export_json(out, *e);
  // The map has no order of its own; the writer puts ids in ascending order.
  const std::string sorted = R"({"buckets":{"a-host":)" +
                             doc.substr(doc.find(R"({"id":"a-host")"),
                                        doc.find(R"(,"b":)") - doc.find(R"({"id":"a-host")")) +
                             R"(,"b":)" + doc.substr(doc.find(R"({"id":"b")"));
  // Guards the test's own input: it holds only while `doc` lists a-host before b, which the
  // comparison after it needs.
  EXPECT_EQ(sorted, doc);
  EXPECT_EQ(out, doc);
}

TEST(BucketsExportJsonTest, ReadErrors) {
  auto write = [](std::string& out, const BucketsExport& e) { write_buckets_export_json(out, e); };
  // A repeated `buckets` key is refused, but a repeated bucket id inside it is accepted and the
  // later bucket wins, here the one with id y. A bucket's own id is read from its members and may
  // differ from its key in the map.
  const Case cases[] = {
      {R"({"buckets":{},"other":[1]})", R"({"buckets":{}})"},
      {R"([{}])", R"({"buckets":{}})"},
      {R"({"buckets":{"a":{"id":"x","type":"t","client":"c","hostname":"h"},"a":{"id":"y","type":"t","client":"c","hostname":"h"}}})",
       R"({"buckets":{"a":{"id":"y","type":"t","client":"c","hostname":"h","created":null,"data":{},"metadata":{"start":null,"end":null},"events":null,"last_updated":null}}})"},
      {"{}", "error: missing field `buckets` at line 1 column 2"},
      {"[]",
       "error: invalid length 0, expected struct BucketsExport with 1 element at line 1 column 2"},
      {R"({"buckets":{},"buckets":{}})", "error: duplicate field `buckets` at line 1 column 23"},
      {R"({"buckets":[]})", "error: invalid type: sequence, expected a map at line 1 column 12"},
      {"5", "error: invalid type: integer `5`, expected struct BucketsExport at line 1 column 1"},
      {R"({"buckets":{"a":{"type":"t","client":"c"}}})",
       "error: missing field `hostname` at line 1 column 41"},
  };
  for (const Case& c : cases) {
    auto r = read_buckets_export_json(c.input);
    // The error is evaluated only when the read failed; on success the text starts empty, since
    // the writer appends to it.
    std::string got = r ? "" : "error: " + r.error().text();
    if (r) write(got, *r);
    EXPECT_EQ(got, c.want) << c.input;
  }
}

TEST(BucketMapJsonTest, ReadsAndWritesEveryBucket) {
  auto m = read_bucket_map_json(
      R"({"y":{"type":"t","client":"c","hostname":"h"},"x":{"id":"x","type":"t","client":"c","hostname":"h"}})");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 2u);
  // The bucket has no id member, and its key y is not copied into it.
  EXPECT_EQ(m->at("y").id, "");
  std::string out;
  write_bucket_map_json(out, *m);
  // Position 0 means that x is written first although y came first in the input.
  EXPECT_EQ(out.find(R"({"x":{"id":"x")"), 0u);
  auto bad = read_bucket_map_json(R"({"y":{"type":"t"}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "missing field `client` at line 1 column 17");
}

TEST(QueryJsonTest, ReadQuery) {
  auto write = [](std::string& out, const Query& q) { write_query_json(out, q); };
  // Column 38 is the closing quote of the interval text: the list's bracket is at 16 and the
  // quoted text takes the 22 characters from 17 to 38.
  const std::string bad_period =
      "invalid value: string \"2000-01-01T00:00:00Z\", expected an string in ISO timeinterval "
      "format (such as 2000-01-01T00:00:00+01:00/2001-02-02T01:01:01+01:00) at line 1 column 38";
  // Periods given with Z are written with +00:00, unlike event timestamps. When both keys are
  // absent, `timeperiods` is the one reported.
  const Case cases[] = {
      {R"({"timeperiods":["2000-01-01T00:00:00Z/2000-01-02T00:00:00Z"],"query":["a","b"],"x":1})",
       R"({"timeperiods":["2000-01-01T00:00:00+00:00/2000-01-02T00:00:00+00:00"],"query":["a","b"]})"},
      {R"([[],["RETURN = 1;"]])", R"({"timeperiods":[],"query":["RETURN = 1;"]})"},
      {R"({"query":[]})", "error: missing field `timeperiods` at line 1 column 12"},
      {R"({})", "error: missing field `timeperiods` at line 1 column 2"},
      {R"({"timeperiods":[]})", "error: missing field `query` at line 1 column 18"},
      {R"({"timeperiods":[],"timeperiods":[]})",
       "error: duplicate field `timeperiods` at line 1 column 31"},
      {R"({"timeperiods":["2000-01-01T00:00:00Z"],"query":[]})", "error: " + bad_period},
      {R"({"timeperiods":[5],"query":[]})",
       "error: invalid type: integer `5`, expected an string in ISO timeinterval format (such as "
       "2000-01-01T00:00:00+01:00/2001-02-02T01:01:01+01:00) at line 1 column 17"},
      {R"({"timeperiods":"x","query":[]})",
       "error: invalid type: string \"x\", expected a sequence at line 1 column 18"},
      {R"({"timeperiods":[],"query":[1]})",
       "error: invalid type: integer `1`, expected a string at line 1 column 28"},
      {R"([[]])",
       "error: invalid length 1, expected struct Query with 2 elements at line 1 column 4"},
      {R"(null)", "error: invalid type: null, expected struct Query at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto r = read_query_json(c.input);
    std::string got = r ? "" : "error: " + r.error().text();
    if (r) write(got, *r);
    EXPECT_EQ(got, c.want) << c.input;
  }
}

TEST(QueryJsonTest, BadPeriodFailsAfterOneWarning) {
  // The pattern prints level, logger name and message, so the comparison below also fixes the
  // warning's level and target.
  zv::testing::LogCapture log("[%l] [%n] %v", std::nullopt);
  auto r = read_query_json(R"({"timeperiods":["2000-01-01T00:00:00Z"],"query":["RETURN = 1;"]})");
  ASSERT_FALSE(r);
  // Comparing the whole captured text shows that one bad period logs exactly one line.
  EXPECT_EQ(log.text(), "[warning] [zv_models::timeinterval] ParseError\n");
}

TEST(QueryJsonTest, TimeIntervalValue) {
  // The quotes belong to the input, because the reader expects a JSON string and not bare interval
  // text.
  auto ok = read_time_interval_json(R"("2000-01-01T00:00:00Z/2000-01-02T00:00:00Z")");
  ASSERT_TRUE(ok);
  EXPECT_EQ(time_interval_to_string(*ok), "2000-01-01T00:00:00+00:00/2000-01-02T00:00:00+00:00");
  // An interval with nothing after the slash is refused, not taken as open-ended.
  auto bad = read_time_interval_json(R"("2000-01-01T00:00:00Z/")");
  ASSERT_FALSE(bad);
  // Only the start is compared, which leaves out the long description of the expected format.
  EXPECT_TRUE(
      bad.error().description.starts_with("invalid value: string \"2000-01-01T00:00:00Z/\""));
}

TEST(InfoJsonTest, ReadAndWriteInfo) {
  auto write = [](std::string& out, const Info& i) { write_info_json(out, i); };
  // Only profile may be left out. In the array form it is counted when filled in, so three given
  // elements are reported as length 4, with device_id the missing one. The number 1 is not
  // accepted for a boolean.
  const Case cases[] = {
      {R"({"hostname":"h","version":"v1","testing":true,"profile":"p","device_id":"d"})",
       R"({"hostname":"h","version":"v1","testing":true,"profile":"p","device_id":"d"})"},
      {R"({"device_id":"d","testing":false,"version":"v","hostname":"h","x":{}})",
       R"({"hostname":"h","version":"v","testing":false,"profile":"default","device_id":"d"})"},
      {R"(["h","v",false,"p","d"])",
       R"({"hostname":"h","version":"v","testing":false,"profile":"p","device_id":"d"})"},
      {R"(["h","v",false])",
       "error: invalid length 4, expected struct Info with 5 elements at line 1 column 15"},
      {R"({"hostname":"h","version":"v","device_id":"d"})",
       "error: missing field `testing` at line 1 column 46"},
      {R"({"hostname":"h","version":"v","testing":1,"device_id":"d"})",
       "error: invalid type: integer `1`, expected a boolean at line 1 column 41"},
      {R"({"hostname":"h","hostname":"h"})",
       "error: duplicate field `hostname` at line 1 column 26"},
  };
  for (const Case& c : cases) {
    auto r = read_info_json(c.input);
    std::string got = r ? "" : "error: " + r.error().text();
    if (r) write(got, *r);
    EXPECT_EQ(got, c.want) << c.input;
  }
}

}  // namespace
}  // namespace zv::models
