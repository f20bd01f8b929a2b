/*
 * Supplies the built-in functions of the query language and binds them in an environment as
 * Function values. A typical body checks the argument count, reads each argument into a typed
 * value, hands these to a transform or the store, and wraps the resulting events in a list again.
 * The first step that fails ends the body with its QueryError. The bodies keep no state between
 * calls; a bucket query takes its period from the environment, so TIMEINTERVAL must be bound
 * before it runs.
 */
#include "query/functions.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "datastore/datastore.h"
#include "models/datetime.h"
#include "models/duration.h"
#include "platform/log.h"
#include "query/params.h"
#include "transform/chunk.h"
#include "transform/classify.h"
#include "transform/filter_keyvals.h"
#include "transform/filter_period.h"
#include "transform/flood.h"
#include "transform/merge.h"
#include "transform/period_union.h"
#include "transform/regex.h"
#include "transform/sort.h"
#include "transform/split_url.h"
#include "transform/union_no_overlap.h"

namespace zv::query {

namespace {

using Args = List;
using Views = std::span<const DataType* const>;
using Store = datastore::Datastore;

// Unwraps a reader's result into `var`, returning its error from the enclosing body.
#define ZV_READ(var, expr)                                                    \
  auto var##_result = (expr);                                                 \
  if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)

// Returns from the enclosing body when the count is wrong. It must come before any args[i],
// because indexing is not bounds-checked.
#define ZV_CHECK_COUNT(args, n)                                 \
  if (auto count = check_arg_count((args).size(), (n)); !count) \
  return std::unexpected(std::move(count.error()))

// Takes the events by value and moves each one into the list, so a caller that passes its vector
// with std::move copies no event data.
DataType event_list(std::vector<models::Event> events) {
  List list;
  list.reserve(events.size());
  for (models::Event& event : events) list.emplace_back(std::move(event));
  return DataType(std::move(list));
}

// The instants the store can hold: signed 64-bit nanoseconds since the Unix epoch. No event lies
// outside them, so a period reaching further is narrowed to them before the store is asked.
models::DateTime clamp_to_store(const models::DateTime& t) {
  // Both limits are computed once, at the first call, and then shared by later calls.
  static const models::DateTime kEarliest =
      models::datetime_from_unix_nanos(std::numeric_limits<std::int64_t>::min());
  static const models::DateTime kLatest =
      models::datetime_from_unix_nanos(std::numeric_limits<std::int64_t>::max());
  if (t < kEarliest) return kEarliest;
  if (t > kLatest) return kLatest;
  return t;
}

// Accepts any number of arguments, including none, logs one line for each and returns None. The
// level is tested first because the text of a long event list is costly to build and would be
// thrown away.
QueryResult print(Views args, const Environment&, const Store&) {
  auto logger = platform::logger("zv_query::functions::qfunctions");
  if (logger->should_log(spdlog::level::info)) {
    for (const DataType* arg : args) logger->info("{}", to_string(*arg));
  }
  return DataType();
}

// Reads the events of one bucket within the period of the query. The period is looked up at each
// call, so the value bound to TIMEINTERVAL at that moment counts. An unusable period fails before
// the store is asked.
QueryResult query_bucket(Args args, const Environment& env, const Store& store) {
  ZV_CHECK_COUNT(args, 1);
  ZV_READ(bucket_id, get_string(args[0]));
  ZV_READ(period, get_time_interval(env));
  auto events = store.get_events(bucket_id, clamp_to_store(period.start),
                                 clamp_to_store(period.end), std::nullopt);
  if (!events) {
    // A missing bucket gets its own error kind, so callers can tell a wrong name from a store that
    // failed to answer.
    if (events.error().kind == datastore::DatastoreErrorKind::NoSuchBucket) {
      return std::unexpected(
          QueryError::bucket_not_found("Failed to find bucket '" + bucket_id + "'"));
    }
    return std::unexpected(QueryError::bucket_query_error("Failed to query bucket: " +
                                                          datastore::to_string(events.error())));
  }
  return event_list(std::move(*events));
}

// Fetches the buckets for query_bucket_names and find_bucket, so that both report a store failure
// in the same words.
std::expected<models::BucketMap, QueryError> bucket_map(const Store& store) {
  auto buckets = store.get_buckets();
  if (!buckets) {
    return std::unexpected(QueryError::bucket_query_error("Failed to query bucket names: " +
                                                          datastore::to_string(buckets.error())));
  }
  return std::move(*buckets);
}

QueryResult query_bucket_names(Args args, const Environment&, const Store& store) {
  ZV_CHECK_COUNT(args, 0);
  ZV_READ(buckets, bucket_map(store));
  List names;
  names.reserve(buckets.size());
  // Uses the map's key, and the names come out in the map's own iteration order; nothing is sorted
  // here.
  for (const auto& [id, bucket] : buckets) names.emplace_back(id);
  return DataType(std::move(names));
}

QueryResult sort_by_duration(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 1);
  // The body owns its argument list, so the events are moved out of it and not copied. args[0]
  // must not be used after this; the other bodies that move from `args` follow the same rule.
  ZV_READ(events, get_event_list(std::move(args[0])));
  return event_list(transform::sort_by_duration(std::move(events)));
}

QueryResult sort_by_timestamp(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 1);
  ZV_READ(events, get_event_list(std::move(args[0])));
  return event_list(transform::sort_by_timestamp(std::move(events)));
}

// Borrows its argument, since it only reads durations and can leave a long event list with the
// caller. The result is a number of seconds with at most millisecond resolution.
QueryResult sum_durations(Views args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 1);
  const List* list = args[0]->get_if<List>();
  if (list == nullptr) {
    return std::unexpected(QueryError::invalid_function_parameters(
        "Expected function parameter of type List, got " + to_string(*args[0])));
  }
  // Every element is checked before anything is added, so a list that is not one of events is
  // told as such even when its events alone would overflow the total.
  for (const DataType& item : *list) {
    if (!item.is<models::Event>()) {
      return std::unexpected(QueryError::invalid_function_parameters(
          "Expected function parameter of type List of Events, list contains " + to_string(item)));
    }
  }
  models::Duration total;
  for (const DataType& item : *list) {
    // The addition is checked at each step, so a total out of range becomes a MathError instead of
    // a wrapped number.
    auto sum = models::duration_checked_add(total, item.get_if<models::Event>()->duration);
    if (!sum) {
      return std::unexpected(
          QueryError::math_error("The sum of the durations is beyond the range of a duration"));
    }
    total = *sum;
  }
  // Only the total is cut toward zero to whole milliseconds.
  __int128 nanos = static_cast<__int128>(total.secs) * models::kNanosPerSecond + total.nanos;
  // Cutting only once keeps the small parts: two events of 0.6 ms add up to 1.2 ms and give 0.001,
  // while cutting each one first would give 0. The 128-bit type leaves room for the seconds
  // multiplied to nanoseconds.
  auto millis = static_cast<std::int64_t>(nanos / 1'000'000);
  return DataType(static_cast<double>(millis) / 1000.0);
}

// Keeps the events at the front of the list in their given order; it does not sort, so the query
// has to do that first if it wants the longest or the latest.
QueryResult limit_events(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 2);
  ZV_READ(events, get_event_list(std::move(args[0])));
  const double* count = args[1].get_if<double>();
  if (count == nullptr) {
    return std::unexpected(QueryError::invalid_function_parameters(
        "Expected function parameter of type Number, got " + to_string(args[1])));
  }
  // Fraction dropped; negative and NaN give 0; 2^64 and above give 2^64 - 1.
  std::uint64_t limit = 0;
  // The range is tested before the cast because converting a double that does not fit the integer
  // type is undefined. NaN fails both comparisons and leaves 0; 0.9 also stays at 0, and 2.7
  // becomes 2.
  if (*count >= 18446744073709551616.0) {
    limit = std::numeric_limits<std::uint64_t>::max();
  } else if (*count >= 1.0) {
    limit = static_cast<std::uint64_t>(*count);
  }
  // The guard means resize can only shrink the list. A limit of 10 on 3 events changes nothing,
  // where an unguarded resize would append 7 default events.
  if (limit < events.size()) events.resize(static_cast<std::size_t>(limit));
  return event_list(std::move(events));
}

// Searches the elements of a list or the keys of a dict. In a list an item of another kind is
// simply not found, while a dict accepts only a text as key and reports anything else as an error.
QueryResult contains(Views args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 2);
  const DataType& container = *args[0];
  const DataType& item = *args[1];
  if (const List* list = container.get_if<List>()) {
    for (const DataType& element : *list) {
      // Follows value_equals, so a NaN or a Function is not found even in a list that holds it,
      // and an event is found whatever its id.
      if (value_equals(element, item)) return DataType(true);
    }
    return DataType(false);
  }
  if (const Dict* dict = container.get_if<Dict>()) {
    const std::string* key = item.get_if<std::string>();
    if (key == nullptr) {
      return std::unexpected(QueryError::invalid_function_parameters(
          "function contains got second argument " + to_string(item) + ", expected type String"));
    }
    return DataType(dict->contains(*key));
  }
  return std::unexpected(QueryError::invalid_function_parameters(
      "function contains got first argument " + to_string(container) +
      ", expected type List or Dict"));
}

QueryResult flood(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 1);
  ZV_READ(events, get_event_list(std::move(args[0])));
  // The gap length passed to the transform is fixed at five seconds; a query cannot choose
  // another.
  return event_list(transform::flood(std::move(events), models::duration_from_secs(5)));
}

// Takes a filter and an optional hostname, and returns the id of a matching bucket as text, ready
// to be passed to query_bucket. Finding no bucket is an error, not None.
QueryResult find_bucket(Args args, const Environment&, const Store& store) {
  if (args.size() != 1 && args.size() != 2) {
    // Reached only with a count other than one or two, so checking against 2 is what refuses the
    // call; the error is the usual one for a wrong count.
    ZV_CHECK_COUNT(args, 2);
  }
  ZV_READ(filter, get_string(args[0]));
  std::optional<std::string> hostname;
  if (args.size() == 2) {
    ZV_READ(host, get_string(args[1]));
    // `host` lives only inside this block, so its text is moved out to the optional that the
    // search and the error message use.
    hostname = std::move(host);
  }
  ZV_READ(buckets, bucket_map(store));
  std::optional<std::string> id = find_bucket_id(filter, hostname, buckets);
  if (id) return DataType(std::move(*id));
  if (hostname) {
    return std::unexpected(QueryError::bucket_not_found(
        "Failed to find bucket matching filter '" + filter + "' and hostname '" + *hostname + "'"));
  }
  return std::unexpected(
      QueryError::bucket_not_found("Failed to find bucket matching filter '" + filter + "'"));
}

QueryResult merge_events_by_keys(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 2);
  ZV_READ(events, get_event_list(std::move(args[0])));
  // Arguments are read from left to right, so when several are wrong the error is about the first.
  // With both the events and the keys invalid, the events are reported.
  ZV_READ(keys, get_string_list(std::move(args[1])));
  return event_list(transform::merge_events_by_keys(std::move(events), std::move(keys)));
}

QueryResult chunk_events_by_key(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 2);
  ZV_READ(events, get_event_list(std::move(args[0])));
  ZV_READ(key, get_string(args[1]));
  return event_list(transform::chunk_events_by_key(std::move(events), key));
}

QueryResult exclude_keyvals(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 3);
  ZV_READ(events, get_event_list(std::move(args[0])));
  ZV_READ(key, get_string(args[1]));
  // The values are converted to JSON, because they are compared with event data and not with other
  // query values.
  ZV_READ(values, get_json_values(std::move(args[2])));
  return event_list(transform::exclude_keyvals(std::move(events), key, values));
}

// Reads its arguments just as exclude_keyvals does; the two differ only in the transform they
// call, so a change to the accepted arguments belongs in both.
QueryResult filter_keyvals(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 3);
  ZV_READ(events, get_event_list(std::move(args[0])));
  ZV_READ(key, get_string(args[1]));
  ZV_READ(values, get_json_values(std::move(args[2])));
  return event_list(transform::filter_keyvals(std::move(events), key, values));
}

QueryResult filter_keyvals_regex(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 3);
  ZV_READ(events, get_event_list(std::move(args[0])));
  ZV_READ(key, get_string(args[1]));
  ZV_READ(pattern, get_string(args[2]));
  // Compiled afresh at every call, with the engine's default options and no cache.
  auto regex = transform::Regex::compile(pattern);
  // The pattern is compiled before any event is looked at, so an invalid one is an error even for
  // an empty event list.
  if (!regex) {
    return std::unexpected(QueryError::regex_compile_error("Failed to compile regex string '" +
                                                           pattern + "': " + regex.error().text()));
  }
  // One star unwraps the successful result, the other the pointer to the compiled regex that it
  // holds.
  return event_list(transform::filter_keyvals_regex(std::move(events), key, **regex));
}

QueryResult filter_period_intersect(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 2);
  ZV_READ(events, get_event_list(std::move(args[0])));
  ZV_READ(filter, get_event_list(std::move(args[1])));
  return event_list(transform::filter_period_intersect(std::move(events), std::move(filter)));
}

QueryResult split_url_events(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 1);
  ZV_READ(events, get_event_list(std::move(args[0])));
  // This transform edits the events in place and its result is the changed vector, unlike the
  // transforms that return a new one.
  transform::split_url_events(events);
  return event_list(std::move(events));
}

// Joins any number of event lists in argument order. There is no count check, so a call without
// arguments gives an empty list. Nothing is sorted or merged, and duplicates stay.
QueryResult concat(Args args, const Environment&, const Store&) {
  std::vector<models::Event> all;
  for (DataType& arg : args) {
    ZV_READ(events, get_event_list(std::move(arg)));
    // While nothing has been collected, the whole vector is taken over and no event is moved
    // singly. This also holds after leading empty lists.
    if (all.empty()) {
      all = std::move(events);
    } else {
      // insert grows the storage geometrically: many arguments cost no more than one long one.
      all.insert(all.end(), std::make_move_iterator(events.begin()),
                 std::make_move_iterator(events.end()));
    }
  }
  return event_list(std::move(all));
}

QueryResult categorize(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 2);
  ZV_READ(events, get_event_list(std::move(args[0])));
  // The rules are read in full before categorizing starts, so one bad rule fails the call and no
  // partly categorized events are returned.
  ZV_READ(rules, get_category_rules(std::move(args[1])));
  return event_list(transform::categorize(std::move(events), rules));
}

QueryResult tag(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 2);
  ZV_READ(events, get_event_list(std::move(args[0])));
  // Uses its own rule reader, so what counts as a valid rule here is decided separately from
  // categorize.
  ZV_READ(rules, get_tag_rules(std::move(args[1])));
  return event_list(transform::tag(std::move(events), rules));
}

QueryResult period_union(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 2);
  ZV_READ(a, get_event_list(std::move(args[0])));
  ZV_READ(b, get_event_list(std::move(args[1])));
  // Passes both lists as they are, while union_no_overlap below gives its two lists away with
  // std::move.
  return event_list(transform::period_union(a, b));
}

QueryResult union_no_overlap(Args args, const Environment&, const Store&) {
  ZV_CHECK_COUNT(args, 2);
  ZV_READ(a, get_event_list(std::move(args[0])));
  ZV_READ(b, get_event_list(std::move(args[1])));
  return event_list(transform::union_no_overlap(std::move(a), std::move(b)));
}

#undef ZV_READ
#undef ZV_CHECK_COUNT

// One row of the table below: the name a query uses and the body behind it.
struct Builtin {
  const char* name;
  QueryFunction function;
};

// The wrapper must fit the body: Owned for one taking Args, Borrowed for one taking Views; a
// mismatch does not compile. Names must be unique, since a later row would replace an earlier one
// when the environment is filled.
const Builtin kBuiltins[] = {
    {"print", Borrowed{print}},
    {"query_bucket", Owned{query_bucket}},
    {"query_bucket_names", Owned{query_bucket_names}},
    {"sort_by_duration", Owned{sort_by_duration}},
    {"sort_by_timestamp", Owned{sort_by_timestamp}},
    {"sum_durations", Borrowed{sum_durations}},
    {"limit_events", Owned{limit_events}},
    {"contains", Borrowed{contains}},
    {"flood", Owned{flood}},
    {"find_bucket", Owned{find_bucket}},
    {"merge_events_by_keys", Owned{merge_events_by_keys}},
    {"chunk_events_by_key", Owned{chunk_events_by_key}},
    {"exclude_keyvals", Owned{exclude_keyvals}},
    {"filter_keyvals", Owned{filter_keyvals}},
    {"filter_keyvals_regex", Owned{filter_keyvals_regex}},
    {"filter_period_intersect", Owned{filter_period_intersect}},
    {"split_url_events", Owned{split_url_events}},
    {"concat", Owned{concat}},
    {"categorize", Owned{categorize}},
    {"tag", Owned{tag}},
    {"period_union", Owned{period_union}},
    {"union_no_overlap", Owned{union_no_overlap}},
};

}  // namespace

// Binds each built-in as an ordinary variable and replaces whatever had that name before. The name
// is stored twice, as the key for lookup and inside the Function for its text form.
void fill_builtins(Environment& env) {
  for (const Builtin& builtin : kBuiltins) {
    env.set(builtin.name, DataType(Function{builtin.name, builtin.function}));
  }
}

// A missing variable, one that is not a text and a text that does not parse all give a
// TimeIntervalError, each with its own message. There is no default period.
std::expected<models::TimeInterval, QueryError> get_time_interval(const Environment& env) {
  const DataType* value = env.find("TIMEINTERVAL");
  if (value == nullptr) {
    return std::unexpected(QueryError::time_interval_error("TIMEINTERVAL not defined!"));
  }
  const std::string* text = value->get_if<std::string>();
  if (text == nullptr) {
    return std::unexpected(QueryError::time_interval_error("TIMEINTERVAL is not of type string!"));
  }
  auto period = models::time_interval_parse(*text);
  if (!period) {
    return std::unexpected(
        QueryError::time_interval_error("Failed to parse TIMEINTERVAL: " + *text));
  }
  return *period;
}

// Finds a bucket whose id starts with `filter`, on the given host if there is one. An exact id
// wins over longer ones wherever it stands: with ids afk_1 and afk, the filter afk gives afk.
// Otherwise the first match in map order is returned. An empty filter is a prefix of every id, so
// it accepts any bucket on the host.
std::optional<std::string> find_bucket_id(const std::string& filter,
                                          const std::optional<std::string>& hostname,
                                          const models::BucketMap& buckets) {
  // Points into `buckets`, so only the id finally chosen is copied.
  const std::string* first = nullptr;
  for (const auto& [id, bucket] : buckets) {
    if (!bucket.id.starts_with(filter)) continue;
    // Stands before the test for an exact id, so a bucket with exactly that id on another host is
    // passed over too.
    if (hostname && bucket.hostname != *hostname) continue;
    if (bucket.id == filter) return bucket.id;
    if (first == nullptr) first = &bucket.id;
  }
  if (first == nullptr) return std::nullopt;
  return *first;
}

}  // namespace zv::query
