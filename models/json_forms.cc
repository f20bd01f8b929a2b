/*
 * Reads events, buckets, exports, queries, info records and time intervals from JSON text, and
 * writes records back with their keys in a fixed order. On the way in, read_record feeds parser
 * events to a reader class; a nested value goes to a child reader, whose result the parent
 * collects in field_done or child_done. Exports and the elements of lenient event lists first try
 * a quicker path that takes an already built value apart, and go to the record readers when it
 * declines. The two paths must therefore agree on what they accept. The writers append to a string
 * the caller owns.
 */
#include "models/json_forms.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "models/json_fast_reader.h"
#include "models/record_reader.h"
#include "platform/log.h"

namespace zv::models {
namespace {

using Type = SaxEvent::Type;

constexpr std::string_view kExpectTimeInterval =
    "an string in ISO timeinterval format (such as "
    "2000-01-01T00:00:00+01:00/2001-02-02T01:01:01+01:00)";

// Logs a fixed message without the offending text; the caller builds the error that names the
// value.
std::optional<TimeInterval> parse_interval_logged(const std::string& text) {
  auto ti = time_interval_parse(text);
  if (!ti) {
    platform::logger("zv_models::timeinterval")->warn("{}", kParseErrorText);
    return std::nullopt;
  }
  return *ti;
}

// Two different failures: a value that is no string is a type error, a string that does not parse
// is an invalid value. Success returns more(), as a list element or field does, so a reader of a
// single interval must turn it into done().
Step read_time_interval(const SaxEvent& ev, TimeInterval& out) {
  if (ev.type != Type::kString) return invalid_type(ev, kExpectTimeInterval);
  auto ti = parse_interval_logged(*ev.text);
  if (!ti) {
    return Step::fail(
        fmt::format("invalid value: {}, expected {}", internal::describe(ev), kExpectTimeInterval));
  }
  out = *ti;
  return Step::more();
}

// The order matters: the indexes in read_field and seen, and the positions of the array form
// checked in finish, all count along this list.
constexpr std::array<std::string_view, 4> kEventFields = {"id", "timestamp", "duration", "data"};

class EventReader : public RecordReader {
 public:
  EventReader() : RecordReader(kEventFields, "struct Event", "struct Event with 4 elements") {}
  Event take() { return std::move(event_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    switch (index) {
      case 0:
        return read_id_field(ev, event_.id);
      case 1:
        return read_datetime_field(ev, event_.timestamp);
      case 2:
        return read_duration_field(ev, event_.duration);
      default:
        // Only `data` is nested. Its value is built by a child reader and arrives in field_done,
        // while the other three fields are read from this one event.
        return start_map_field(ev);
    }
  }
  void field_done(size_t, ValueReader& child) override {
    // No index is needed because `data` is the one field with a child; the cast relies on
    // start_map_field having started a DomReader.
    event_.data = static_cast<DomReader&>(child).take();
  }
  Step finish(std::optional<size_t> length) override {
    // A length is given when the record was written as an array. Position 2, the duration, is
    // never the one reported: an array of two elements lacks 2 and 3, and the error names 3, the
    // next one required.
    if (length) {
      if (*length < 1) return short_array(0);
      if (*length < 2) return short_array(1);
      if (*length < 4) return short_array(3);
      return Step::done();
    }
    // As an object, an event may leave out id and duration, which keep their defaults; take_event
    // applies the same rule.
    if (!seen(1)) return missing_field("timestamp");
    if (!seen(3)) return missing_field("data");
    return Step::done();
  }

 private:
  Event event_;
};

// The scalar `v` as the event the parser gives for it; a string is pointed to, not copied.
SaxEvent scalar_event(Json& v) {
  SaxEvent ev;
  switch (v.type()) {
    case Json::value_t::boolean:
      ev.type = Type::kBool;
      ev.boolean = v.get<bool>();
      break;
    case Json::value_t::number_unsigned:
      ev.type = Type::kUnsigned;
      ev.unsigned_value = v.get<uint64_t>();
      break;
    case Json::value_t::number_integer: {
      int64_t i = v.get<int64_t>();
      // A Json value can hold a non-negative number in its signed kind, and it is reported as
      // unsigned so that the field readers see one form for 5, however it is stored. For a
      // negative number unsigned_value holds the wrapped bits, and the type tells which member
      // counts.
      ev.type = i < 0 ? Type::kInteger : Type::kUnsigned;
      ev.integer_value = i;
      ev.unsigned_value = static_cast<uint64_t>(i);
      break;
    }
    case Json::value_t::number_float:
      ev.type = Type::kFloat;
      ev.float_value = v.get<double>();
      break;
    case Json::value_t::string:
      ev.type = Type::kString;
      ev.text = &v.get_ref<std::string&>();
      break;
    // Arrays and objects would end up here as null, so callers test is_structured first.
    default:
      ev.type = Type::kNull;
  }
  return ev;
}

// An event object read straight from its value with the event's own field readers, its data
// moved out. False, with `value` untouched, whenever a field would fail: event_from_json_value
// then tells why.
bool take_event(Json& value, Event& out) {
  if (!value.is_object()) return false;
  // `data` is only remembered here and moved after all other checks have passed. Moving it at once
  // would leave a gutted value behind when a later member fails, and the fallback needs it whole.
  Json* data = nullptr;
  bool has_timestamp = false;
  for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
    if (key == "data") {
      if (!member.is_object()) return false;
      data = &member;
      continue;
    }
    const int field = key == "id" ? 0 : key == "timestamp" ? 1 : key == "duration" ? 2 : -1;
    if (field < 0) continue;  // other keys are read over
    if (member.is_structured()) return false;
    SaxEvent ev = scalar_event(member);
    Step step = field == 0   ? read_id_field(ev, out.id)
                : field == 1 ? read_datetime_field(ev, out.timestamp)
                             : read_duration_field(ev, out.duration);
    // The field readers answer kMore on success, so any other kind is a failure. `out` may be
    // partly filled by then, and the caller has to drop it.
    if (step.kind != Step::Kind::kMore) return false;
    has_timestamp = has_timestamp || field == 1;
  }
  // The same two fields are required as in EventReader's object form.
  if (!has_timestamp || data == nullptr) return false;
  out.data = std::move(*data);
  return true;
}

// An object or array element of a bucket's `events`: Parsed when it reads as an event, else
// Unparsed with its value.
void add_event_element(TryVec& list, Json value) {
  if (Event plain; take_event(value, plain)) {
    list.inner.emplace_back(std::move(plain));
    return;
  }
  // This second try is needed for more than errors: an event written as an array is turned away by
  // take_event but can be read here. The value is passed as const and stays whole, so it can be
  // moved into the Unparsed entry if this fails too.
  auto event = event_from_json_value(value);
  if (event) {
    list.inner.emplace_back(std::move(*event));
  } else {
    list.inner.emplace_back(TryParseUnparsed{std::move(value)});
  }
}

// The `events` of a bucket: each element kept as Parsed, Unparsed or NotPresent.
class LenientEventListReader : public ValueReader {
 public:
  Step feed(const SaxEvent& ev) override {
    // The first event must open the array; the flag tells that opening bracket from one that
    // starts an element.
    if (!started_) {
      if (ev.type != Type::kStartArray) return invalid_type(ev, "a sequence");
      started_ = true;
      return Step::more();
    }
    if (ev.type == Type::kEndArray) return Step::done();
    if (ev.type == Type::kNull) {
      list_.inner.emplace_back(TryParseNotPresent{});
    } else if (ev.is_scalar()) {
      // A scalar can never be an event, so it is kept as Unparsed without an attempt to read it.
      list_.inner.emplace_back(TryParseUnparsed{ev.scalar_value()});
    } else {
      return Step::push(std::make_unique<DomReader>());
    }
    return Step::more();
  }
  Step child_done(ValueReader& child) override {
    // The element is judged only once its whole value has been built, so one that is valid JSON
    // but no valid event costs a list entry and not the read.
    add_event_element(list_, static_cast<DomReader&>(child).take());
    return Step::more();
  }
  bool is_lenient_list() const override { return true; }
  TryVec take() { return std::move(list_); }

 private:
  bool started_ = false;
  TryVec list_;
};

// Both BucketReader and take_bucket count along this list, with 5 for data and 6 for events;
// reordering it means changing both. The `metadata` that write_bucket_json writes has no place
// here, so take_bucket reads over it.
constexpr std::array<std::string_view, 8> kBucketFields = {
    "id", "type", "client", "hostname", "created", "data", "events", "last_updated"};

class BucketReader : public RecordReader {
 public:
  BucketReader() : RecordReader(kBucketFields, "struct Bucket", "struct Bucket with 8 elements") {}
  Bucket take() { return std::move(bucket_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    switch (index) {
      case 0:
        return read_text_field(ev, bucket_.id);
      case 1:
        return read_text_field(ev, bucket_.type);
      case 2:
        return read_text_field(ev, bucket_.client);
      case 3:
        return read_text_field(ev, bucket_.hostname);
      case 4:
        return read_optional_datetime_field(ev, bucket_.created);
      case 5:
        return start_map_field(ev);
      case 6:
        // Null means no event list at all, which stays distinct from an empty list:
        // write_bucket_json writes null for the one and [] for the other.
        if (ev.type == Type::kNull) {
          bucket_.events.reset();
          return Step::more();
        }
        if (ev.type != Type::kStartArray) return invalid_type(ev, "a sequence");
        return Step::push(std::make_unique<LenientEventListReader>());
      default:
        return read_optional_datetime_field(ev, bucket_.last_updated);
    }
  }
  void field_done(size_t index, ValueReader& child) override {
    // Only fields 5 and 6 start a child, so anything but 5 is the event list.
    if (index == 5) {
      bucket_.data = static_cast<DomReader&>(child).take();
    } else {
      bucket_.events = static_cast<LenientEventListReader&>(child).take();
    }
  }
  Step finish(std::optional<size_t> length) override {
    if (length) {
      // id and data take their defaults; every other field is needed.
      for (size_t position : {1, 2, 3, 4, 6, 7}) {
        // With five elements, positions 1 to 4 are present and the error names 6; the data at 5 is
        // passed over because it has a default.
        if (*length <= position) return short_array(position);
      }
      return Step::done();
    }
    // The object form asks for less than the array form: created, events and last_updated may be
    // absent here, though an array must have their positions filled.
    if (!seen(1)) return missing_field("type");
    if (!seen(2)) return missing_field("client");
    if (!seen(3)) return missing_field("hostname");
    return Step::done();
  }

 private:
  Bucket bucket_;
};

// A JSON object of bucket id to bucket; a repeated id keeps the last bucket.
class BucketMapReader : public ValueReader {
 public:
  Step feed(const SaxEvent& ev) override {
    if (!started_) {
      if (ev.type != Type::kStartObject) return invalid_type(ev, "a map");
      started_ = true;
      return Step::more();
    }
    if (ev.type == Type::kEndObject) return Step::done();
    if (ev.type == Type::kKey) {
      // The id waits here until its bucket is finished. One slot is enough, because keys inside
      // the bucket go to the child reader.
      key_ = std::move(*ev.text);
      return Step::more();
    }
    // What follows a key is handed on without a look at its kind; judging it is up to the bucket's
    // reader.
    return Step::push(std::make_unique<BucketReader>());
  }
  Step child_done(ValueReader& child) override {
    // Moving the key out is fine, as the next key event assigns it anew.
    map_.insert_or_assign(std::move(key_), static_cast<BucketReader&>(child).take());
    return Step::more();
  }
  BucketMap take() { return std::move(map_); }

 private:
  bool started_ = false;
  std::string key_;
  BucketMap map_;
};

constexpr std::array<std::string_view, 1> kExportFields = {"buckets"};

class BucketsExportReader : public RecordReader {
 public:
  BucketsExportReader()
      : RecordReader(kExportFields, "struct BucketsExport", "struct BucketsExport with 1 element") {
  }
  BucketsExport take() { return std::move(export_); }

 protected:
  // There is a single field, so the index is not looked at here or in field_done.
  Step read_field(size_t, const SaxEvent& ev) override {
    if (ev.type != Type::kStartObject) return invalid_type(ev, "a map");
    return Step::push(std::make_unique<BucketMapReader>());
  }
  void field_done(size_t, ValueReader& child) override {
    export_.buckets = static_cast<BucketMapReader&>(child).take();
  }
  Step finish(std::optional<size_t> length) override {
    // The array form needs one element, the object form the key `buckets`; either way the error
    // fits the form that was used.
    if (length ? *length < 1 : !seen(0)) {
      return length ? short_array(0) : missing_field("buckets");
    }
    return Step::done();
  }

 private:
  BucketsExport export_;
};

// The export document read from its value, which it consumes, as BucketsExportReader reads it
// from the text (the value has no repeated keys, so key order cannot change the outcome). False
// where that reader might fail: the text is then read again by it, to tell the error.
bool take_bucket(Json& value, Bucket& out) {
  if (!value.is_object()) return false;
  // One flag for each entry of kBucketFields; the size has to follow that list.
  bool seen[8] = {};
  for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
    auto at = std::find(kBucketFields.begin(), kBucketFields.end(), key);
    if (at == kBucketFields.end()) continue;  // other keys are read over
    const size_t index = static_cast<size_t>(at - kBucketFields.begin());
    seen[index] = true;
    if (index == 5) {
      if (!member.is_object()) return false;
      // From here on the value is partly emptied, so after a later false it can't be used again.
      // read_buckets_export_json goes back to the text for that reason.
      out.data = std::move(member);
      continue;
    }
    if (index == 6) {
      if (member.is_null()) {
        out.events.reset();
        continue;
      }
      if (!member.is_array()) return false;
      TryVec list;
      auto& elements = member.get_ref<Json::array_t&>();
      list.inner.reserve(elements.size());
      for (Json& element : elements) {
        // The same three-way split as in LenientEventListReader::feed: null, scalar, then object
        // or array. A change to one has to be made in the other, or an export would read
        // differently depending on the path it took.
        if (element.is_null()) {
          list.inner.emplace_back(TryParseNotPresent{});
        } else if (!element.is_structured()) {
          list.inner.emplace_back(TryParseUnparsed{std::move(element)});
        } else {
          add_event_element(list, std::move(element));
        }
      }
      out.events = std::move(list);
      continue;
    }
    // Needed before scalar_event, which would pass an object or array off as null, and null may be
    // acceptable for an optional date.
    if (member.is_structured()) return false;
    SaxEvent ev = scalar_event(member);
    Step step = index == 0   ? read_text_field(ev, out.id)
                : index == 1 ? read_text_field(ev, out.type)
                : index == 2 ? read_text_field(ev, out.client)
                : index == 3 ? read_text_field(ev, out.hostname)
                : index == 4 ? read_optional_datetime_field(ev, out.created)
                             : read_optional_datetime_field(ev, out.last_updated);
    if (step.kind != Step::Kind::kMore) return false;
  }
  // id is not required, as in BucketReader's object form; a bucket without one keeps the default.
  return seen[1] && seen[2] && seen[3];
}

bool take_buckets_export(Json& value, BucketsExport& out) {
  // An export written as an array is declined here, though BucketsExportReader can read it.
  if (!value.is_object()) return false;
  bool seen = false;
  for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
    if (key != "buckets") continue;
    if (!member.is_object()) return false;
    seen = true;
    for (auto& [id, bucket_value] : member.get_ref<Json::object_t&>()) {
      Bucket bucket;
      if (!take_bucket(bucket_value, bucket)) return false;
      // The map key comes from the export's own key. It is not copied into the bucket, so a bucket
      // that lacks an `id` member keeps its default id under that key.
      out.buckets.insert_or_assign(id, std::move(bucket));
    }
  }
  // Without a `buckets` key the record reader gets its turn and reports the missing field.
  return seen;
}

using TimeIntervalListReader = ScalarListReader<TimeInterval, read_time_interval>;
using TextListReader = ScalarListReader<std::string, read_text_field>;

constexpr std::array<std::string_view, 2> kQueryFields = {"timeperiods", "query"};

class QueryReader : public RecordReader {
 public:
  QueryReader() : RecordReader(kQueryFields, "struct Query", "struct Query with 2 elements") {}
  Query take() { return std::move(query_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    // Both fields are arrays, so one check serves them before the index picks the reader for the
    // elements.
    if (ev.type != Type::kStartArray) return invalid_type(ev, "a sequence");
    if (index == 0) return Step::push(std::make_unique<TimeIntervalListReader>());
    return Step::push(std::make_unique<TextListReader>());
  }
  void field_done(size_t index, ValueReader& child) override {
    if (index == 0) {
      query_.timeperiods = static_cast<TimeIntervalListReader&>(child).take();
    } else {
      query_.query = static_cast<TextListReader&>(child).take();
    }
  }
  Step finish(std::optional<size_t> length) override {
    if (length) {
      if (*length < 1) return short_array(0);
      if (*length < 2) return short_array(1);
      return Step::done();
    }
    if (!seen(0)) return missing_field("timeperiods");
    if (!seen(1)) return missing_field("query");
    return Step::done();
  }

 private:
  Query query_;
};

// profile, at position 3, is the one optional field; InfoReader::finish leaves it out of both its
// checks.
constexpr std::array<std::string_view, 5> kInfoFields = {"hostname", "version", "testing",
                                                         "profile", "device_id"};

class InfoReader : public RecordReader {
 public:
  InfoReader() : RecordReader(kInfoFields, "struct Info", "struct Info with 5 elements") {}
  Info take() { return std::move(info_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    switch (index) {
      case 0:
        return read_text_field(ev, info_.hostname);
      case 1:
        return read_text_field(ev, info_.version);
      case 2:
        return read_bool_field(ev, info_.testing);
      case 3:
        return read_text_field(ev, info_.profile);
      default:
        return read_text_field(ev, info_.device_id);
    }
  }
  Step finish(std::optional<size_t> length) override {
    if (length) {
      // An array of three elements gets past 0, 1 and 2 and fails on 4, so the error names
      // device_id and not the optional profile. Since device_id comes last, the array form still
      // needs all five elements.
      for (size_t position : {0, 1, 2, 4}) {
        if (*length <= position) return short_array(position);
      }
      return Step::done();
    }
    if (!seen(0)) return missing_field("hostname");
    if (!seen(1)) return missing_field("version");
    if (!seen(2)) return missing_field("testing");
    if (!seen(4)) return missing_field("device_id");
    return Step::done();
  }

 private:
  Info info_;
};

class TimeIntervalReader : public ValueReader {
 public:
  Step feed(const SaxEvent& ev) override {
    Step s = read_time_interval(ev, interval_);
    // Here the interval is the whole document, so the "go on" of a successful field read has to
    // become "done"; errors pass through unchanged.
    return s.kind == Step::Kind::kMore ? Step::done() : std::move(s);
  }
  TimeInterval take() { return interval_; }

 private:
  TimeInterval interval_;
};

void write_optional_datetime(std::string& out, const std::optional<DateTime>& t) {
  if (t) {
    write_json_string(out, datetime_to_json_text(*t));
  } else {
    out += "null";
  }
}

}  // namespace

JsonResult<Event> read_event_json(std::string_view text, std::size_t max_depth) {
  return read_record<EventReader>(text, max_depth);
}

// All or nothing: a list of plain events has no place for an element that does not read, which
// read_event_list_lenient would keep as Unparsed.
JsonResult<std::vector<Event>> read_event_list_json(std::string_view text, std::size_t max_depth) {
  return read_record<ListReader<EventReader, Event>>(text, max_depth);
}

JsonResult<TryVec> read_event_list_lenient(std::string_view text, std::size_t max_depth) {
  return read_record<LenientEventListReader>(text, max_depth);
}

// Replays the value as parser events through EventReader, so it gives that reader's errors and
// also takes the array form. The value is only read, which add_event_element counts on.
JsonResult<Event> event_from_json_value(const Json& value) {
  EventReader reader;
  auto ok = internal::run_reader_on_value(value, reader);
  if (!ok) return std::unexpected(ok.error());
  return reader.take();
}

JsonResult<Bucket> read_bucket_json(std::string_view text, std::size_t max_depth) {
  return read_record<BucketReader>(text, max_depth);
}

JsonResult<BucketMap> read_bucket_map_json(std::string_view text, std::size_t max_depth) {
  return read_record<BucketMapReader>(text, max_depth);
}

JsonResult<BucketsExport> read_buckets_export_json(std::string_view text, std::size_t max_depth) {
  // Documents are large: read whole by the fast reader, their value taken apart in place. Any
  // text that path does not take is read by the record readers, which tell the error.
  {
    // The inner block releases the built value and the partly filled document before the second
    // read starts, so a large export is not held in memory twice.
    Json value;
    BucketsExport document;
    // `true` asks for unique keys. The fast reader would otherwise quietly keep the last of a
    // repeated key, while this way the record readers decide what a repeat means.
    if (internal::fast_parse_json(text, value, {max_depth, true, kJsonMemoryBudget}) &&
        take_buckets_export(value, document)) {
      return document;
    }
  }
  return read_record<BucketsExportReader>(text, max_depth);
}

JsonResult<Query> read_query_json(std::string_view text, std::size_t max_depth) {
  return read_record<QueryReader>(text, max_depth);
}

JsonResult<TimeInterval> read_time_interval_json(std::string_view text, std::size_t max_depth) {
  return read_record<TimeIntervalReader>(text, max_depth);
}

JsonResult<Info> read_info_json(std::string_view text, std::size_t max_depth) {
  return read_record<InfoReader>(text, max_depth);
}

void set_discarded_event_stream(std::FILE* stream) { internal::set_discarded_stream(stream); }

// Stops right after "data": so that the caller can append the data in whatever form it has. The
// caller must add exactly one JSON value and then the closing brace, as write_event_json does.
void write_event_json_head(std::string& out, std::optional<int64_t> id, const DateTime& timestamp,
                           const Duration& duration) {
  out += "{\"id\":";
  if (id) {
    out += std::to_string(*id);
  } else {
    out += "null";
  }
  out += ",\"timestamp\":";
  write_json_string(out, datetime_to_json_text(timestamp));
  out += ",\"duration\":";
  // Written as a float even when whole, so five seconds come out as 5.0 and read back in the float
  // class.
  write_json_float(out, duration_to_seconds(duration));
  out += ",\"data\":";
}

void write_event_json(std::string& out, const Event& e) {
  write_event_json_head(out, e.id, e.timestamp, e.duration);
  write_json(out, e.data);
  out.push_back('}');
}

void write_event_list_json(std::string& out, std::span<const Event> events) {
  out.push_back('[');
  for (size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_event_json(out, events[i]);
  }
  out.push_back(']');
}

void write_bucket_metadata_json(std::string& out, const BucketMetadata& m) {
  out += "{\"start\":";
  write_optional_datetime(out, m.start);
  out += ",\"end\":";
  write_optional_datetime(out, m.end);
  out.push_back('}');
}

void write_bucket_json(std::string& out, const Bucket& b) {
  out += "{\"id\":";
  write_json_string(out, b.id);
  out += ",\"type\":";
  write_json_string(out, b.type);
  out += ",\"client\":";
  write_json_string(out, b.client);
  out += ",\"hostname\":";
  write_json_string(out, b.hostname);
  out += ",\"created\":";
  write_optional_datetime(out, b.created);
  out += ",\"data\":";
  write_json(out, b.data);
  out += ",\"metadata\":";
  write_bucket_metadata_json(out, b.metadata);
  out += ",\"events\":";
  if (b.events) {
    out.push_back('[');
    // A flag and not the index decides on the comma, because elements may be skipped: for an
    // Unparsed entry followed by two events, the one comma goes between the events.
    bool first = true;
    for (const TryParse& element : b.events->inner) {
      const Event* e = std::get_if<Event>(&element);
      // Unparsed and NotPresent entries are dropped, so a bucket read leniently and written again
      // can come back with fewer elements.
      if (e == nullptr) continue;
      if (!first) out.push_back(',');
      first = false;
      write_event_json(out, *e);
    }
    out.push_back(']');
  } else {
    out += "null";
  }
  out += ",\"last_updated\":";
  write_optional_datetime(out, b.last_updated);
  out.push_back('}');
}

void write_bucket_map_json(std::string& out, const BucketMap& buckets) {
  // Sorts pointers to the entries, so no bucket is copied. Ordering by id makes the output
  // independent of the map's own iteration order; the pointers hold because the map is not changed
  // meanwhile.
  std::vector<const BucketMap::value_type*> sorted;
  sorted.reserve(buckets.size());
  for (const auto& entry : buckets) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  out.push_back('{');
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_json_string(out, sorted[i]->first);
    out.push_back(':');
    write_bucket_json(out, sorted[i]->second);
  }
  out.push_back('}');
}

void write_buckets_export_json(std::string& out, const BucketsExport& e) {
  out += "{\"buckets\":";
  write_bucket_map_json(out, e.buckets);
  out.push_back('}');
}

void write_info_json(std::string& out, const Info& info) {
  out += "{\"hostname\":";
  write_json_string(out, info.hostname);
  out += ",\"version\":";
  write_json_string(out, info.version);
  out += ",\"testing\":";
  out += info.testing ? "true" : "false";
  out += ",\"profile\":";
  write_json_string(out, info.profile);
  out += ",\"device_id\":";
  write_json_string(out, info.device_id);
  out.push_back('}');
}

void write_query_json(std::string& out, const Query& q) {
  out += "{\"timeperiods\":[";
  for (size_t i = 0; i < q.timeperiods.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_json_string(out, time_interval_to_string(q.timeperiods[i]));
  }
  out += "],\"query\":[";
  for (size_t i = 0; i < q.query.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_json_string(out, q.query[i]);
  }
  out += "]}";
}

// Holds the same members as write_event_json, but a Json object keeps its keys ascending. Written
// out, this value starts with data and ends with timestamp, while write_event_json starts with id,
// so the two texts differ.
Json event_to_json_value(const Event& e) {
  Json v = Json::object();
  // An event without an id still gets the key, with null, just as write_event_json_head writes it.
  v["id"] = e.id ? Json(*e.id) : Json(nullptr);
  v["timestamp"] = datetime_to_json_text(e.timestamp);
  v["duration"] = duration_to_seconds(e.duration);
  v["data"] = e.data;
  return v;
}

std::string event_to_json(const Event& e) {
  std::string out;
  write_event_json(out, e);
  return out;
}

std::string bucket_to_json(const Bucket& b) {
  std::string out;
  write_bucket_json(out, b);
  return out;
}

std::string info_to_json(const Info& info) {
  std::string out;
  write_info_json(out, info);
  return out;
}

}  // namespace zv::models
