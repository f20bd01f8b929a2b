/*
 * Runs short query texts against a small in-memory store and compares each result, in a compact
 * text form, with the expected string. The fixture fills the store with a few buckets whose events
 * fall on or run into 2024-01-01, the day every fixture query gets as its period unless it sets
 * TIMEINTERVAL itself. A query goes from the case tables through evaluate_query to outcome, so
 * values and errors are compared in the same way. The tests outside the fixture call the bound
 * functions and the two helpers directly, for inputs that the fixture's buckets do not provide.
 * Expected sums and orders follow from the fixture's times and durations, so changing an event
 * there changes the numbers in many cases.
 */
#include "query/functions.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "datastore/datastore.h"
#include "models/datetime.h"
#include "models/duration.h"
#include "models/json.h"
#include "models/testing/builders.h"
#include "models/timeinterval.h"
#include "query/query.h"

namespace zv::query {
namespace {

// The date is fixed to the day that run uses as its period. The result is dereferenced unchecked,
// so the arguments must form a valid time.
models::DateTime at(unsigned hour, unsigned minute, unsigned second = 0) {
  return *models::datetime_from_civil(2024, 1, 1, hour, minute, second);
}

models::Event event(models::DateTime start, int64_t millis, models::Json data) {
  return models::testing::event_at(start, models::duration_from_millis(millis), std::move(data));
}

// A short form of a result: an event list as its events' data, each followed by @ and the
// duration in seconds; any other value in its text form; an error in its text form.
std::string outcome(const QueryResult& result) {
  // An error becomes its text, which lets the tables hold failures and values side by side.
  if (!result) return result.error().text();
  // The first item decides whether the list is shown as events. An empty list has none, so it
  // takes the general text form and reads "List([])" rather than "[]".
  const List* list = result->get_if<List>();
  if (list == nullptr || list->empty() || !(*list)[0].is<models::Event>()) {
    return to_string(*result);
  }
  std::string out = "[";
  for (const DataType& item : *list) {
    const models::Event* e = item.get_if<models::Event>();
    // A later item that is not an event drops the part written so far and gives the whole list in
    // the general text form.
    if (e == nullptr) return to_string(*result);
    // The opening bracket makes the size 1, so a larger size means an event was already written
    // and a separator is due.
    if (out.size() > 1) out += ", ";
    // Start time and id are left out. Cases therefore see the order of events only through their
    // data and durations, which is why the fixture gives neighbouring events different ones.
    out += models::json_to_string(e->data) + "@" +
           number_text(models::duration_to_seconds(e->duration));
  }
  return out + "]";
}

// Both pointers are borrowed, so the strings behind them must live until check returns.
struct Case {
  const char* query;
  const char* outcome;
};

// Each test gets its own fixture object and thus its own store, filled by SetUp before the body
// runs. No test can see buckets or events left by another.
class FunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The events meet end to end: 10:00:00 to 10:01:00, on to 10:01:30, on to 10:03:00. Their
    // durations of 60, 30 and 90 seconds sum to 180, and the two with app "a" to 150; later cases
    // rely on these sums and on there being no gap.
    add_bucket("window_host", "host",
               {event(at(10, 0), 60'000, {{"app", "a"}, {"title", "x"}}),
                event(at(10, 1), 30'000, {{"app", "b"}, {"title", "y"}}),
                event(at(10, 1, 30), 90'000, {{"app", "a"}, {"title", "x"}})});
    // This id begins with "window_host" and sits on another host, so lookups can tell an exact id
    // from a prefix and one host from the other.
    add_bucket("window_host2", "other", {});
    add_bucket("web", "host", {event(at(9, 0), 1'000, {{"url", "https://example.com/path?q=1"}})});
    add_bucket(
        "tiny", "host",
        {event(at(8, 0), 0, models::Json::object()), event(at(8, 1), 0, models::Json::object())});
    // The durations of 1.234 and 1 seconds give 2.234, a total with all three decimals of a
    // millisecond in use.
    add_bucket("sums", "host",
               {event(at(8, 0), 1'234, models::Json::object()),
                event(at(8, 1), 1'000, models::Json::object())});
    // An event that starts before the period is cut to it.
    add_bucket("early", "host",
               {event(*models::datetime_from_civil(2023, 12, 31, 23, 0), 7'200'000,
                      models::Json::object())});
  }

  // The ASSERT macros need a function returning void and leave only that function when they fail.
  // SetUp then goes on to the next bucket, but googletest skips the test body after a fatal
  // failure in SetUp.
  void add_bucket(const std::string& id, const std::string& hostname,
                  std::vector<models::Event> events) {
    models::Bucket bucket;
    bucket.id = id;
    bucket.type = "currentwindow";
    bucket.client = "test";
    bucket.hostname = hostname;
    ASSERT_TRUE(store_.create_bucket(bucket).has_value());
    // With no events the insert is skipped, and the bucket exists but is empty.
    if (!events.empty()) {
      ASSERT_TRUE(store_.insert_events(id, events).has_value());
    }
  }

  // Evaluates the text over the whole of 2024-01-01. A query that assigns TIMEINTERVAL replaces
  // this period for the reads that follow in it.
  std::string run(const std::string& text) {
    auto period = models::time_interval_parse("2024-01-01T00:00:00Z/2024-01-02T00:00:00Z");
    return outcome(evaluate_query(text, *period, store_));
  }

  // A mismatch does not stop the loop, so one run reports every failing case, each with its query
  // text.
  void check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(run(c.query), c.outcome) << c.query;
  }

  datastore::Datastore store_ =
      datastore::Datastore::open_with_method(datastore::DatastoreMethod::Memory(), false).value();
};

// The preprocessor splits macro arguments at commas inside braces, since only parentheses protect
// them. Taking them as variadic and putting them back unchanged lets the cases be written as plain
// braced pairs; the added outer braces form the initializer list.
#define EXPECT_CASES(...) check({__VA_ARGS__})

// find_bucket accepts one argument or two, yet reports 2 as the expected count both for none and
// for three. The flood case has a fitting first argument, so the surplus alone causes the error.
TEST_F(FunctionsTest, ArgumentCounts) {
  EXPECT_CASES(
      {"query_bucket();",
       "InvalidFunctionParameters(\"Expected 1 parameters in function, got 0\")"},
      {"query_bucket_names(1);",
       "InvalidFunctionParameters(\"Expected 0 parameters in function, got 1\")"},
      {"flood([], 5);", "InvalidFunctionParameters(\"Expected 1 parameters in function, got 2\")"},
      {"find_bucket();", "InvalidFunctionParameters(\"Expected 2 parameters in function, got 0\")"},
      {"find_bucket(\"a\", \"b\", \"c\");",
       "InvalidFunctionParameters(\"Expected 2 parameters in function, got 3\")"},
      {"limit_events([]);",
       "InvalidFunctionParameters(\"Expected 2 parameters in function, got 1\")"},
      {"filter_keyvals([], \"a\");",
       "InvalidFunctionParameters(\"Expected 3 parameters in function, got 2\")"},
      {"sum_durations();",
       "InvalidFunctionParameters(\"Expected 1 parameters in function, got 0\")"},
      {"contains([1]);", "InvalidFunctionParameters(\"Expected 2 parameters in function, got 1\")"},
      // The count is checked before any argument is read.
      {"tag(1, 2, 3);", "InvalidFunctionParameters(\"Expected 2 parameters in function, got 3\")"});
}

// Covers the built-ins with a fixed count, plus find_bucket at three arguments. print and concat
// are absent because they take any number.
TEST_F(FunctionsTest, EveryFixedCountIsCheckedBeforeTheArguments) {
  struct Count {
    const char* name;
    int expected;
    int given;
  } counts[] = {
      {"query_bucket_names", 0, 1},
      {"query_bucket", 1, 2},
      {"sort_by_duration", 1, 2},
      {"sort_by_timestamp", 1, 0},
      {"sum_durations", 1, 2},
      {"flood", 1, 2},
      {"split_url_events", 1, 0},
      {"limit_events", 2, 3},
      {"contains", 2, 3},
      {"merge_events_by_keys", 2, 1},
      {"chunk_events_by_key", 2, 3},
      {"filter_period_intersect", 2, 3},
      {"categorize", 2, 3},
      {"tag", 2, 1},
      {"period_union", 2, 3},
      {"union_no_overlap", 2, 1},
      {"exclude_keyvals", 3, 4},
      {"filter_keyvals", 3, 2},
      {"filter_keyvals_regex", 3, 4},
      {"find_bucket", 2, 3},
  };
  for (const Count& c : counts) {
    // None of the arguments is of a fitting kind: the count is told first.
    std::string args;
    // Builds the argument text: nothing for 0, "1" for 1, "1, 1, 1" for 3.
    for (int i = 0; i < c.given; ++i) args += i == 0 ? "1" : ", 1";
    const std::string query = std::string(c.name) + "(" + args + ");";
    EXPECT_EQ(run(query), "InvalidFunctionParameters(\"Expected " + std::to_string(c.expected) +
                              " parameters in function, got " + std::to_string(c.given) + "\")")
        << query;
  }
}

// Most cases hold two bad arguments, and the message must name the earlier one: limit_events(1,
// "x") tells of Number(1), not of the string. In filter_keyvals_regex the wrong kind of the second
// argument is told before the broken pattern in the third is compiled. In period_union the first
// list is fine, so the second argument is named.
TEST_F(FunctionsTest, ArgumentsAreReadFirstToLast) {
  const std::string list =
      "InvalidFunctionParameters(\"Expected function parameter of type List, got ";
  const std::string text =
      "InvalidFunctionParameters(\"Expected function parameter of type String, list contains ";
  // The joined strings are temporaries that live until the end of this full statement, which
  // includes the call to check. Storing their c_str() pointers in a table beforehand would leave
  // them dangling.
  EXPECT_CASES({"limit_events(1, \"x\");", (list + "Number(1)\")").c_str()},
               {"filter_keyvals_regex([], 1, \"(\");", (text + "Number(1)\")").c_str()},
               {"categorize(5, 1);", (list + "Number(5)\")").c_str()},
               {"period_union([], 2);", (list + "Number(2)\")").c_str()},
               {"find_bucket(1, 2);", (text + "Number(1)\")").c_str()});
}

// The "early" event runs from 23:00 the day before to 01:00, so the cut at midnight leaves 3600 of
// its 7200 seconds. The half-second period cuts the one-second "web" event at its end instead, to
// 0.5. An assigned TIMEINTERVAL takes effect at the next read, and a wrong kind and an unreadable
// text give different messages.
TEST_F(FunctionsTest, QueryBucket) {
  EXPECT_CASES(
      // Newest first.
      {"RETURN = query_bucket(\"window_host\");",
       "[{\"app\":\"a\",\"title\":\"x\"}@90, {\"app\":\"b\",\"title\":\"y\"}@30, "
       "{\"app\":\"a\",\"title\":\"x\"}@60]"},
      {"RETURN = query_bucket(\"early\");", "[{}@3600]"},
      {"RETURN = query_bucket(\"window_host2\");", "List([])"},
      {"query_bucket(\"nope\");", "BucketNotFound(\"Failed to find bucket 'nope'\")"},
      {"query_bucket(3);",
       "InvalidFunctionParameters(\"Expected function parameter of type String, list contains "
       "Number(3)\")"},
      {"TIMEINTERVAL = 5; query_bucket(\"web\");",
       "TimeIntervalError(\"TIMEINTERVAL is not of type string!\")"},
      {"TIMEINTERVAL = \"x\"; query_bucket(\"web\");",
       "TimeIntervalError(\"Failed to parse TIMEINTERVAL: x\")"},
      {"TIMEINTERVAL = \"2024-01-01T09:00:00Z/2024-01-01T09:00:00.5Z\"; "
       "RETURN = query_bucket(\"web\");",
       "[{\"url\":\"https://example.com/path?q=1\"}@0.5]"},
      // A period far beyond what the store holds still reads the store soundly.
      {"TIMEINTERVAL = \"0001-01-01T00:00:00Z/9999-12-31T00:00:00Z\"; "
       "RETURN = sum_durations(query_bucket(\"window_host\"));",
       "Number(180)"});
}

// "window_host" is also a prefix of "window_host2", but the exact id wins. With hostname "other"
// the exact id no longer qualifies and the longer one is found. Names are checked through
// contains, so the cases do not depend on the order in which the store lists them.
TEST_F(FunctionsTest, BucketNames) {
  EXPECT_CASES(
      {"n = query_bucket_names(); RETURN = [contains(n, \"web\"), contains(n, \"tiny\"), "
       "contains(n, \"zzz\")];",
       "List([Bool(true), Bool(true), Bool(false)])"},
      {"RETURN = find_bucket(\"window_host\");", "String(window_host)"},
      {"RETURN = find_bucket(\"we\");", "String(web)"},
      {"RETURN = find_bucket(\"window_host\", \"other\");", "String(window_host2)"},
      {"RETURN = find_bucket(\"\", \"other\");", "String(window_host2)"},
      {"find_bucket(\"Web\");", "BucketNotFound(\"Failed to find bucket matching filter 'Web'\")"},
      {"find_bucket(\"web\", \"other\");",
       "BucketNotFound(\"Failed to find bucket matching filter 'web' and hostname 'other'\")"},
      {"find_bucket(\"web\", 1);",
       "InvalidFunctionParameters(\"Expected function parameter of type String, list contains "
       "Number(1)\")"});
}

TEST(FindBucketId, ExactIdWinsAndHostMustMatch) {
  // Builds a map from pairs of id and hostname, with the key equal to the bucket's own id.
  const auto buckets = [](std::vector<std::pair<std::string, std::string>> list) {
    models::BucketMap map;
    for (auto& [id, host] : list) {
      models::Bucket b;
      b.id = id;
      b.hostname = host;
      map.emplace(id, b);
    }
    return map;
  };
  auto map = buckets({{"wx", "h"}, {"w", "h"}, {"wy", "h"}});
  // All three ids begin with "w", so a search that stopped at the first prefix match could return
  // "wx" or "wy".
  EXPECT_EQ(find_bucket_id("w", std::nullopt, map), "w");
  auto prefix = find_bucket_id("w", std::nullopt, buckets({{"wx", "h"}, {"wy", "h"}}));
  ASSERT_TRUE(prefix.has_value());
  // Both ids qualify and the map's order picks between them, so the test accepts either.
  EXPECT_TRUE(*prefix == "wx" || *prefix == "wy");
  // The exact id is on the wrong host, so it must not end the search; the prefix match on the
  // right host is the answer.
  EXPECT_EQ(find_bucket_id("w", "other", buckets({{"w", "h"}, {"wx", "other"}})), "wx");
  EXPECT_EQ(find_bucket_id("w", "none", map), std::nullopt);
  EXPECT_EQ(find_bucket_id("W", std::nullopt, map), std::nullopt);
}

// A fractional limit is cut, so 2.9 keeps two events. A negative limit and the result of 0 % 0
// keep none, and a limit above the list's length keeps all three.
TEST_F(FunctionsTest, SumsAndLimits) {
  EXPECT_CASES(
      {"RETURN = sum_durations([]);", "Number(0)"},
      {"RETURN = sum_durations(query_bucket(\"sums\"));", "Number(2.234)"},
      {"RETURN = sum_durations(query_bucket(\"window_host\"));", "Number(180)"},
      {"sum_durations([1]);",
       "InvalidFunctionParameters(\"Expected function parameter of type List of Events, list "
       "contains Number(1)\")"},
      {"sum_durations(1);",
       "InvalidFunctionParameters(\"Expected function parameter of type List, got Number(1)\")"},
      {"RETURN = limit_events(query_bucket(\"window_host\"), 2.9);",
       "[{\"app\":\"a\",\"title\":\"x\"}@90, {\"app\":\"b\",\"title\":\"y\"}@30]"},
      {"RETURN = limit_events(query_bucket(\"window_host\"), 0 - 1);", "List([])"},
      {"RETURN = limit_events(query_bucket(\"window_host\"), 0 % 0);", "List([])"},
      {"RETURN = sum_durations(limit_events(query_bucket(\"window_host\"), 100));", "Number(180)"},
      {"limit_events([], \"2\");",
       "InvalidFunctionParameters(\"Expected function parameter of type Number, got "
       "String(2)\")"});
}

TEST(SumDurations, OnlyTheTotalIsCut) {
  Environment env;
  fill_builtins(env);
  const auto sum = [&](std::vector<int64_t> nanos) {
    List events;
    for (int64_t n : nanos) {
      models::Event e;
      e.duration = models::duration_from_nanos(n);
      events.emplace_back(std::move(e));
    }
    DataType list(std::move(events));
    // A borrowed function receives pointers to its arguments, so the list must outlive the call.
    const DataType* views[] = {&list};
    auto body = std::get<Borrowed>(env.find("sum_durations")->get_if<Function>()->function).call;
    // The other half of the channel pair is destroyed at the end of this statement, so no worker
    // answers this store. Summing sends no request, and the store only fills the parameter.
    auto store = datastore::Datastore(datastore::make_channel<datastore::RequestMessage>().first);
    return to_string(*body(std::span<const DataType* const>(views, 1), env, store));
  };
  EXPECT_EQ(sum({400'000, 400'000}), "Number(0)");
  EXPECT_EQ(sum({600'000, 600'000}), "Number(0.001)");
  EXPECT_EQ(sum({1'234'500'000, 1'000'000'000}), "Number(2.234)");
  EXPECT_EQ(sum({-1'500'000, 0}), "Number(-0.001)");  // toward zero
}

// In the mixed list the two huge events come before the number, so their sum would overflow first
// if kinds were checked while adding. The expected kind error shows that the whole list is checked
// beforehand.
TEST(SumDurations, TotalBeyondTheDurationRangeIsAMathError) {
  Environment env;
  fill_builtins(env);
  auto body = std::get<Borrowed>(env.find("sum_durations")->get_if<Function>()->function).call;
  auto store = datastore::Datastore(datastore::make_channel<datastore::RequestMessage>().first);
  // Returns the result itself instead of its text, so that errors can be compared as values.
  const auto sum = [&](List items) {
    DataType list(std::move(items));
    const DataType* views[] = {&list};
    return body(std::span<const DataType* const>(views, 1), env, store);
  };
  // Two events of 5e15 seconds each pass the 2^63 - 1 milliseconds a duration holds.
  models::Event huge;
  // This is 5e18 milliseconds, below the limit of about 9.22e18, while two of them make 1e19. As a
  // count of seconds, 5e15 is below 2^53, so a double holds it exactly.
  huge.duration = models::Duration{5'000'000'000'000'000, 0};
  auto overflow = sum(List{DataType(huge), DataType(huge)});
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error(),
            QueryError::math_error("The sum of the durations is beyond the range of a duration"));
  // One of them alone is summed exactly.
  EXPECT_EQ(to_string(*sum(List{DataType(huge)})), "Number(5000000000000000)");
  // A list that is not one of events is told as such, before the sum.
  auto mixed = sum(List{DataType(huge), DataType(huge), DataType(1.0)});
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error(),
            QueryError::invalid_function_parameters(
                "Expected function parameter of type List of Events, list contains Number(1)"));
}

// In a list, contains compares kind as well as value, so the number 2 does not match the string
// "2". In a dict it looks for a key and accepts only a string. concat keeps the order of its
// arguments and does not sort: the 09:00 event stays behind the two from 08:00 and 08:01, which
// come newest first from the store.
TEST_F(FunctionsTest, ContainsPrintConcat) {
  EXPECT_CASES(
      {"RETURN = contains([1, 2], 2);", "Bool(true)"},
      {"RETURN = contains([1, 2], \"2\");", "Bool(false)"},
      {"RETURN = contains({\"a\": 1}, \"a\");", "Bool(true)"},
      {"RETURN = contains({\"a\": 1}, \"b\");", "Bool(false)"},
      {"contains({\"a\": 1}, 1);",
       "InvalidFunctionParameters(\"function contains got second argument Number(1), expected "
       "type String\")"},
      {"contains(\"abc\", \"a\");",
       "InvalidFunctionParameters(\"function contains got first argument String(abc), expected "
       "type List or Dict\")"},
      {"RETURN = print();", "None()"}, {"x = print(1, \"two\"); RETURN = x;", "None()"},
      {"RETURN = concat();", "List([])"},
      {"RETURN = concat(query_bucket(\"sums\"), [], query_bucket(\"web\"));",
       "[{}@1, {}@1.234, {\"url\":\"https://example.com/path?q=1\"}@1]"},
      {"concat(query_bucket(\"sums\"), 5);",
       "InvalidFunctionParameters(\"Expected function parameter of type List, got Number(5)\")"});
}

TEST_F(FunctionsTest, ConcatOfManyArguments) {
  // Every argument adds its own events only, however many arguments there are.
  std::string query = "e = query_bucket(\"sums\"); RETURN = sum_durations(concat(e";
  // Starts at 1 because the query already holds the first argument. The 20000 copies of 2.234
  // seconds add up to 44680.
  for (int i = 1; i < 20000; ++i) query += ", e";
  EXPECT_EQ(run(query + "));"), "Number(44680)");
}

// sort_by_duration puts the longest first, sort_by_timestamp the oldest. Merging by "app" joins
// the 60 and 90 seconds of "a" into 150, and the outer sort settles the order of the result.
// Chunking leaves those two apart, because the "b" event lies between them.
TEST_F(FunctionsTest, Transforms) {
  // flood finds no gap to fill, so durations stay and only the order turns to oldest first.
  // period_union returns events with empty data, whereas union_no_overlap keeps the url. The
  // intersect case uses the newest event's period, from 10:01:30 on; the event ending at that
  // instant only touches it and is dropped.
  EXPECT_CASES(
      {"RETURN = sort_by_duration(query_bucket(\"window_host\"));",
       "[{\"app\":\"a\",\"title\":\"x\"}@90, {\"app\":\"a\",\"title\":\"x\"}@60, "
       "{\"app\":\"b\",\"title\":\"y\"}@30]"},
      {"RETURN = sort_by_timestamp(query_bucket(\"window_host\"));",
       "[{\"app\":\"a\",\"title\":\"x\"}@60, {\"app\":\"b\",\"title\":\"y\"}@30, "
       "{\"app\":\"a\",\"title\":\"x\"}@90]"},
      {"RETURN = sort_by_duration(merge_events_by_keys(query_bucket(\"window_host\"), "
       "[\"app\"]));",
       "[{\"app\":\"a\",\"title\":\"x\"}@150, {\"app\":\"b\",\"title\":\"y\"}@30]"},
      {"RETURN = chunk_events_by_key(sort_by_timestamp(query_bucket(\"window_host\")), "
       "\"app\");",
       "[{\"app\":\"a\",\"title\":\"x\"}@60, {\"app\":\"b\",\"title\":\"y\"}@30, "
       "{\"app\":\"a\",\"title\":\"x\"}@90]"},
      {"RETURN = filter_keyvals(query_bucket(\"window_host\"), \"app\", [\"b\"]);",
       "[{\"app\":\"b\",\"title\":\"y\"}@30]"},
      {"RETURN = exclude_keyvals(query_bucket(\"window_host\"), \"app\", [\"a\", 1]);",
       "[{\"app\":\"b\",\"title\":\"y\"}@30]"},
      {"filter_keyvals(query_bucket(\"window_host\"), \"app\", [{}]);",
       "InvalidFunctionParameters(\"Query2 support for parsing values is limited, does not "
       "support parsing Dict({})\")"},
      {"RETURN = filter_keyvals_regex(query_bucket(\"window_host\"), \"title\", \"^y\");",
       "[{\"app\":\"b\",\"title\":\"y\"}@30]"},
      {"RETURN = flood(query_bucket(\"window_host\"));",
       "[{\"app\":\"a\",\"title\":\"x\"}@60, {\"app\":\"b\",\"title\":\"y\"}@30, "
       "{\"app\":\"a\",\"title\":\"x\"}@90]"},
      {"RETURN = split_url_events(query_bucket(\"web\"));",
       "[{\"$domain\":\"example.com\",\"$params\":\"q=1\",\"$path\":\"/path\",\"$protocol\":"
       "\"https\",\"url\":\"https://example.com/path?q=1\"}@1]"},
      {"RETURN = period_union(query_bucket(\"sums\"), query_bucket(\"web\"));",
       "[{}@1.234, {}@1, {}@1]"},
      {"RETURN = filter_period_intersect(query_bucket(\"window_host\"), "
       "limit_events(query_bucket(\"window_host\"), 1));",
       "[{\"app\":\"a\",\"title\":\"x\"}@90]"},
      {"RETURN = union_no_overlap(sort_by_timestamp(query_bucket(\"sums\")), "
       "query_bucket(\"web\"));",
       "[{}@1.234, {}@1, {\"url\":\"https://example.com/path?q=1\"}@1]"});
}

TEST_F(FunctionsTest, RegexFilterErrors) {
  std::string result = run("filter_keyvals_regex(query_bucket(\"web\"), \"url\", \"(\");");
  // Only the start is compared, since the regex library's own description follows it.
  EXPECT_TRUE(result.starts_with("RegexCompileError(\"Failed to compile regex string '(': "))
      << result;
}

// The first rule looks at "app" alone. The second names no keys and ignores case, so "Y" matches
// the title "y". Tags come out sorted, t1 before t2, although the rules list t2 first, and a rule
// of type "none" adds no tag. The two failing cases pass an empty event list, which shows that the
// rules are read and checked even when there is nothing to classify.
TEST_F(FunctionsTest, Classification) {
  EXPECT_CASES(
      {"RETURN = categorize(query_bucket(\"window_host\"), [[[\"Work\", \"A\"], {\"type\": "
       "\"regex\", \"regex\": \"^a$\", \"select_keys\": [\"app\"]}], [[\"Work\"], {\"type\": "
       "\"regex\", \"regex\": \"Y\", \"ignore_case\": true}]]);",
       "[{\"$category\":[\"Work\",\"A\"],\"app\":\"a\",\"title\":\"x\"}@90, "
       "{\"$category\":[\"Work\"],\"app\":\"b\",\"title\":\"y\"}@30, "
       "{\"$category\":[\"Work\",\"A\"],\"app\":\"a\",\"title\":\"x\"}@60]"},
      {"RETURN = tag(limit_events(query_bucket(\"window_host\"), 1), [[\"t2\", {\"type\": "
       "\"regex\", \"regex\": \"x\"}], [\"t1\", {\"type\": \"regex\", \"regex\": \"a\"}], "
       "[\"never\", {\"type\": \"none\"}]]);",
       "[{\"$tags\":[\"t1\",\"t2\"],\"app\":\"a\",\"title\":\"x\"}@90]"},
      {"categorize([], [[[\"Work\"], {\"type\": \"regex\", \"regex\": \"a\", \"priority\": "
       "5.5}]]);",
       "InvalidFunctionParameters(\"priority/weight must be an integer\")"},
      {"tag([], [[\"work\"]]);",
       "InvalidFunctionParameters(\"Expected function parameter of type list of (tag, rule) "
       "tuples, list contains [String(work)]\")"});
}

TEST_F(FunctionsTest, ResultsWriteAsJson) {
  auto period = models::time_interval_parse("2024-01-01T00:00:00Z/2024-01-02T00:00:00Z");
  auto result = evaluate_query("RETURN = query_bucket(\"web\");", *period, store_);
  ASSERT_TRUE(result.has_value());
  auto json = datatype_to_json(*result);
  ASSERT_TRUE(json.has_value());
  std::string text = models::json_to_string(*json);
  // The store assigns the event's id, so the text is checked on both sides of that value and the
  // number itself is left open.
  EXPECT_TRUE(
      text.starts_with("[{\"data\":{\"url\":\"https://example.com/path?q=1\"},"
                       "\"duration\":1.0,\"id\":"))
      << text;
  EXPECT_TRUE(text.ends_with(",\"timestamp\":\"2024-01-01T09:00:00Z\"}]")) << text;
}

TEST_F(FunctionsTest, StoreFailuresAreBucketQueryErrors) {
  // The receiving half of the channel is gone after this statement, so every request fails at
  // sending.
  auto closed = datastore::Datastore(datastore::make_channel<datastore::RequestMessage>().first);
  auto period = models::time_interval_parse("2024-01-01T00:00:00Z/2024-01-02T00:00:00Z");
  // The inner error's quotes appear escaped because its text is quoted again inside the outer
  // error.
  const std::string gone =
      "InternalError(\\\"Failed to send request, datastore worker is gone: SendError\\\")";
  EXPECT_EQ(outcome(evaluate_query("query_bucket(\"web\");", *period, closed)),
            "BucketQueryError(\"Failed to query bucket: " + gone + "\")");
  EXPECT_EQ(outcome(evaluate_query("query_bucket_names();", *period, closed)),
            "BucketQueryError(\"Failed to query bucket names: " + gone + "\")");
  // find_bucket lists the buckets before it matches, so it fails with the same message as
  // query_bucket_names.
  EXPECT_EQ(outcome(evaluate_query("find_bucket(\"w\");", *period, closed)),
            "BucketQueryError(\"Failed to query bucket names: " + gone + "\")");
}

// The allowed values are written [["A"]] because a $category is itself a list: one allowed value,
// the list ["A"]. It matches the 90 and 60 second events, hence 150.
TEST_F(FunctionsTest, QueriesRunSideBySide) {
  // Each evaluation has its own environment; the store handle and the pattern cache are shared.
  const std::string text =
      "events = query_bucket(\"window_host\");"
      "events = categorize(events, [[[\"A\"], {\"type\": \"regex\", \"regex\": \"^a\"}]]);"
      "RETURN = sum_durations(filter_keyvals(events, \"$category\", [[\"A\"]]));";
  // Sized before the threads start, so no thread causes a reallocation. Each writes only its own
  // element, which needs no lock.
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // The index is copied because the loop goes on changing it. The rest is captured by reference
    // and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) results[t] = run(text);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, "Number(150)");
}

// The lists hold 19 and 3 names, together the 22 built-ins. A function that changes how it takes
// its arguments must move to the other list, and direct callers that unpack Borrowed, as the
// SumDurations tests do, must change with it.
TEST(FillBuiltins, AllTwentyTwoInOrderWithTheirKinds) {
  Environment env;
  fill_builtins(env);
  const char* owned[] = {"query_bucket",
                         "query_bucket_names",
                         "sort_by_duration",
                         "sort_by_timestamp",
                         "limit_events",
                         "flood",
                         "find_bucket",
                         "merge_events_by_keys",
                         "chunk_events_by_key",
                         "exclude_keyvals",
                         "filter_keyvals",
                         "filter_keyvals_regex",
                         "filter_period_intersect",
                         "split_url_events",
                         "concat",
                         "categorize",
                         "tag",
                         "period_union",
                         "union_no_overlap"};
  const char* borrowed[] = {"print", "sum_durations", "contains"};
  for (const char* name : owned) {
    const DataType* value = env.find(name);
    // Stops the test on a missing name, since the lines below dereference the pointer.
    ASSERT_NE(value, nullptr) << name;
    ASSERT_TRUE(value->is<Function>()) << name;
    EXPECT_EQ(value->get_if<Function>()->name, name);
    EXPECT_TRUE(std::holds_alternative<Owned>(value->get_if<Function>()->function)) << name;
  }
  for (const char* name : borrowed) {
    const DataType* value = env.find(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_TRUE(std::holds_alternative<Borrowed>(value->get_if<Function>()->function)) << name;
  }
}

// An environment made by hand has no TIMEINTERVAL, unlike one set up by evaluate_query, so the
// error for an undefined variable can be reached here. Setting the variable afterwards is enough
// for the next call to succeed. The period is given with Z and written back with +00:00, the same
// instants in another notation.
TEST(GetTimeInterval, ReadsTheVariable) {
  Environment env;
  EXPECT_EQ(get_time_interval(env).error(),
            QueryError::time_interval_error("TIMEINTERVAL not defined!"));
  env.set("TIMEINTERVAL", DataType("2000-01-01T00:00:00Z/2000-01-02T00:00:00Z"));
  auto period = get_time_interval(env);
  ASSERT_TRUE(period.has_value());
  EXPECT_EQ(models::time_interval_to_string(*period),
            "2000-01-01T00:00:00+00:00/2000-01-02T00:00:00+00:00");
}

}  // namespace
}  // namespace zv::query
