#include "models/json_forms.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "models/json_sax.h"
#include "platform/log.h"

namespace zv::models {
namespace {

using internal::DomReader;
using internal::SaxEvent;
using internal::SkipReader;
using internal::Step;
using internal::ValueReader;
using Type = SaxEvent::Type;

constexpr std::string_view kExpectDateTime = "an RFC 3339 formatted date and time string";
constexpr std::string_view kExpectTimeInterval =
    "an string in ISO timeinterval format (such as "
    "2000-01-01T00:00:00+01:00/2001-02-02T01:01:01+01:00)";

Step invalid_type(const SaxEvent& ev, std::string_view expected) {
  return Step::fail(fmt::format("invalid type: {}, expected {}", internal::describe(ev), expected));
}

Step invalid_length(size_t length, std::string_view expected) {
  return Step::fail(fmt::format("invalid length {}, expected {}", length, expected));
}

Step missing_field(std::string_view name) {
  return Step::fail(fmt::format("missing field `{}`", name));
}

// Scalar value forms shared by the records. Each consumes one scalar event or fails.

Step read_text(const SaxEvent& ev, std::string& out) {
  if (ev.type != Type::kString) return invalid_type(ev, "a string");
  out = std::move(*ev.text);
  return Step::more();
}

Step read_bool(const SaxEvent& ev, bool& out) {
  if (ev.type != Type::kBool) return invalid_type(ev, "a boolean");
  out = ev.boolean;
  return Step::more();
}

Step read_datetime(const SaxEvent& ev, DateTime& out) {
  if (ev.type != Type::kString) return invalid_type(ev, kExpectDateTime);
  auto t = datetime_parse_relaxed(*ev.text);
  if (!t) return Step::fail(std::string(parse_failure_text(t.error())));
  out = *t;
  return Step::more();
}

Step read_optional_datetime(const SaxEvent& ev, std::optional<DateTime>& out) {
  if (ev.type == Type::kNull) {
    out.reset();
    return Step::more();
  }
  DateTime t;
  Step s = read_datetime(ev, t);
  if (s.kind == Step::Kind::kMore) out = t;
  return s;
}

Step read_duration(const SaxEvent& ev, Duration& out) {
  switch (ev.type) {
    case Type::kUnsigned:
      out = duration_from_seconds(static_cast<double>(ev.unsigned_value));
      return Step::more();
    case Type::kInteger:
      out = duration_from_seconds(static_cast<double>(ev.integer_value));
      return Step::more();
    case Type::kFloat:
      out = duration_from_seconds(ev.float_value);
      return Step::more();
    default:
      return invalid_type(ev, "f64");
  }
}

Step read_id(const SaxEvent& ev, std::optional<int64_t>& out) {
  switch (ev.type) {
    case Type::kNull:
      out.reset();
      return Step::more();
    case Type::kUnsigned:
      if (ev.unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Step::fail(fmt::format("invalid value: {}, expected i64", internal::describe(ev)));
      }
      out = static_cast<int64_t>(ev.unsigned_value);
      return Step::more();
    case Type::kInteger:
      out = ev.integer_value;
      return Step::more();
    default:
      return invalid_type(ev, "i64");
  }
}

// A JSON object value (event and bucket data).
Step start_map(const SaxEvent& ev) {
  if (ev.type != Type::kStartObject) return invalid_type(ev, "a map");
  return Step::push(std::make_unique<DomReader>());
}

std::optional<TimeInterval> parse_interval_logged(const std::string& text) {
  auto ti = time_interval_parse(text);
  if (!ti) {
    platform::logger("zv_models::timeinterval")->warn("{}", kParseErrorText);
    return std::nullopt;
  }
  return *ti;
}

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

// A record read from an object (keys in any order, unknown keys skipped, repeated keys refused)
// or from an array of its fields in order.
class RecordReader : public ValueReader {
 public:
  Step feed(const SaxEvent& ev) final {
    switch (state_) {
      case State::kStart:
        if (ev.type == Type::kStartObject) {
          state_ = State::kKey;
          return Step::more();
        }
        if (ev.type == Type::kStartArray) {
          state_ = State::kElement;
          return Step::more();
        }
        return invalid_type(ev, expecting_);
      case State::kKey: {
        if (ev.type == Type::kEndObject) return finish(std::nullopt);
        auto it = std::find(fields_.begin(), fields_.end(), *ev.text);
        if (it == fields_.end()) {
          current_ = kNone;
        } else {
          current_ = static_cast<size_t>(it - fields_.begin());
          if (seen_[current_]) return Step::fail(fmt::format("duplicate field `{}`", *ev.text));
          seen_[current_] = true;
        }
        state_ = State::kValue;
        return Step::more();
      }
      case State::kValue:
        state_ = State::kKey;
        return value(ev);
      case State::kElement:
        if (ev.type == Type::kEndArray) {
          if (count_ > fields_.size()) {
            return invalid_length(count_, "fewer elements in array");
          }
          return finish(count_);
        }
        current_ = count_ < fields_.size() ? count_ : kNone;
        if (current_ != kNone) seen_[current_] = true;
        ++count_;
        return value(ev);
    }
    return Step::more();
  }

  Step child_done(ValueReader& child) final {
    if (current_ != kNone) field_done(current_, child);
    return Step::more();
  }

 protected:
  RecordReader(std::span<const std::string_view> fields, std::string_view expecting,
               std::string_view length_text)
      : fields_(fields), expecting_(expecting), length_text_(length_text) {}

  // The first event of field `index`'s value: a scalar is consumed (kMore), a nested value is
  // handed to a child (kChild), or the field fails.
  virtual Step read_field(size_t index, const SaxEvent& ev) = 0;
  // A child pushed by read_field has its value.
  virtual void field_done(size_t index, ValueReader& child) {
    (void)index;
    (void)child;
  }
  // The record ended: after an object (length none) or an array of `length` elements.
  virtual Step finish(std::optional<size_t> length) = 0;

  bool seen(size_t index) const { return seen_[index]; }
  Step short_array(size_t position) const { return invalid_length(position, length_text_); }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  enum class State { kStart, kKey, kValue, kElement };

  Step value(const SaxEvent& ev) {
    if (current_ == kNone) {
      if (ev.is_scalar()) return Step::more();
      return Step::push(std::make_unique<SkipReader>());
    }
    return read_field(current_, ev);
  }

  std::span<const std::string_view> fields_;
  std::string_view expecting_;
  std::string_view length_text_;
  State state_ = State::kStart;
  size_t current_ = kNone;
  size_t count_ = 0;
  std::array<bool, 16> seen_{};
};

constexpr std::array<std::string_view, 4> kEventFields = {"id", "timestamp", "duration", "data"};

class EventReader : public RecordReader {
 public:
  EventReader() : RecordReader(kEventFields, "struct Event", "struct Event with 4 elements") {}
  Event take() { return std::move(event_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    switch (index) {
      case 0:
        return read_id(ev, event_.id);
      case 1:
        return read_datetime(ev, event_.timestamp);
      case 2:
        return read_duration(ev, event_.duration);
      default:
        return start_map(ev);
    }
  }
  void field_done(size_t, ValueReader& child) override {
    event_.data = static_cast<DomReader&>(child).take();
  }
  Step finish(std::optional<size_t> length) override {
    if (length) {
      if (*length < 1) return short_array(0);
      if (*length < 2) return short_array(1);
      if (*length < 4) return short_array(3);
      return Step::done();
    }
    if (!seen(1)) return missing_field("timestamp");
    if (!seen(3)) return missing_field("data");
    return Step::done();
  }

 private:
  Event event_;
};

// The `events` of a bucket: each element kept as Parsed, Unparsed or NotPresent.
class LenientEventListReader : public ValueReader {
 public:
  Step feed(const SaxEvent& ev) override {
    if (!started_) {
      if (ev.type != Type::kStartArray) return invalid_type(ev, "a sequence");
      started_ = true;
      return Step::more();
    }
    if (ev.type == Type::kEndArray) return Step::done();
    if (ev.type == Type::kNull) {
      list_.inner.emplace_back(TryParseNotPresent{});
    } else if (ev.is_scalar()) {
      list_.inner.emplace_back(TryParseUnparsed{ev.scalar_value()});
    } else {
      return Step::push(std::make_unique<DomReader>());
    }
    return Step::more();
  }
  Step child_done(ValueReader& child) override {
    Json value = static_cast<DomReader&>(child).take();
    auto event = event_from_json_value(value);
    if (event) {
      list_.inner.emplace_back(std::move(*event));
    } else {
      list_.inner.emplace_back(TryParseUnparsed{std::move(value)});
    }
    return Step::more();
  }
  bool is_lenient_list() const override { return true; }
  TryVec take() { return std::move(list_); }

 private:
  bool started_ = false;
  TryVec list_;
};

// A strict JSON array whose elements are read by child readers of type R.
template <typename R, typename T>
class ListReader : public ValueReader {
 public:
  Step feed(const SaxEvent& ev) override {
    if (!started_) {
      if (ev.type != Type::kStartArray) return invalid_type(ev, "a sequence");
      started_ = true;
      return Step::more();
    }
    if (ev.type == Type::kEndArray) return Step::done();
    return Step::push(std::make_unique<R>());
  }
  Step child_done(ValueReader& child) override {
    items_.push_back(static_cast<R&>(child).take());
    return Step::more();
  }
  std::vector<T> take() { return std::move(items_); }

 private:
  bool started_ = false;
  std::vector<T> items_;
};

// A strict JSON array of scalars, each read by `read`.
template <typename T, Step (*read)(const SaxEvent&, T&)>
class ScalarListReader : public ValueReader {
 public:
  Step feed(const SaxEvent& ev) override {
    if (!started_) {
      if (ev.type != Type::kStartArray) return invalid_type(ev, "a sequence");
      started_ = true;
      return Step::more();
    }
    if (ev.type == Type::kEndArray) return Step::done();
    T item{};
    Step s = read(ev, item);
    if (s.kind == Step::Kind::kMore) items_.push_back(std::move(item));
    return s;
  }
  std::vector<T> take() { return std::move(items_); }

 private:
  bool started_ = false;
  std::vector<T> items_;
};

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
        return read_text(ev, bucket_.id);
      case 1:
        return read_text(ev, bucket_.type);
      case 2:
        return read_text(ev, bucket_.client);
      case 3:
        return read_text(ev, bucket_.hostname);
      case 4:
        return read_optional_datetime(ev, bucket_.created);
      case 5:
        return start_map(ev);
      case 6:
        if (ev.type == Type::kNull) {
          bucket_.events.reset();
          return Step::more();
        }
        if (ev.type != Type::kStartArray) return invalid_type(ev, "a sequence");
        return Step::push(std::make_unique<LenientEventListReader>());
      default:
        return read_optional_datetime(ev, bucket_.last_updated);
    }
  }
  void field_done(size_t index, ValueReader& child) override {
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
        if (*length <= position) return short_array(position);
      }
      return Step::done();
    }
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
      key_ = std::move(*ev.text);
      return Step::more();
    }
    return Step::push(std::make_unique<BucketReader>());
  }
  Step child_done(ValueReader& child) override {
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
  Step read_field(size_t, const SaxEvent& ev) override {
    if (ev.type != Type::kStartObject) return invalid_type(ev, "a map");
    return Step::push(std::make_unique<BucketMapReader>());
  }
  void field_done(size_t, ValueReader& child) override {
    export_.buckets = static_cast<BucketMapReader&>(child).take();
  }
  Step finish(std::optional<size_t> length) override {
    if (length ? *length < 1 : !seen(0)) {
      return length ? short_array(0) : missing_field("buckets");
    }
    return Step::done();
  }

 private:
  BucketsExport export_;
};

using TimeIntervalListReader = ScalarListReader<TimeInterval, read_time_interval>;
using TextListReader = ScalarListReader<std::string, read_text>;

constexpr std::array<std::string_view, 2> kQueryFields = {"timeperiods", "query"};

class QueryReader : public RecordReader {
 public:
  QueryReader() : RecordReader(kQueryFields, "struct Query", "struct Query with 2 elements") {}
  Query take() { return std::move(query_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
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
        return read_text(ev, info_.hostname);
      case 1:
        return read_text(ev, info_.version);
      case 2:
        return read_bool(ev, info_.testing);
      case 3:
        return read_text(ev, info_.profile);
      default:
        return read_text(ev, info_.device_id);
    }
  }
  Step finish(std::optional<size_t> length) override {
    if (length) {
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
    return s.kind == Step::Kind::kMore ? Step::done() : std::move(s);
  }
  TimeInterval take() { return interval_; }

 private:
  TimeInterval interval_;
};

template <typename R>
auto read_with(std::string_view text) -> JsonResult<decltype(std::declval<R&>().take())> {
  R reader;
  auto ok = internal::run_reader(text, reader);
  if (!ok) return std::unexpected(ok.error());
  return reader.take();
}

void write_optional_datetime(std::string& out, const std::optional<DateTime>& t) {
  if (t) {
    write_json_string(out, datetime_to_json_text(*t));
  } else {
    out += "null";
  }
}

}  // namespace

JsonResult<Event> read_event_json(std::string_view text) { return read_with<EventReader>(text); }

JsonResult<std::vector<Event>> read_event_list_json(std::string_view text) {
  return read_with<ListReader<EventReader, Event>>(text);
}

JsonResult<TryVec> read_event_list_lenient(std::string_view text) {
  return read_with<LenientEventListReader>(text);
}

JsonResult<Event> event_from_json_value(const Json& value) {
  EventReader reader;
  auto ok = internal::run_reader_on_value(value, reader);
  if (!ok) return std::unexpected(ok.error());
  return reader.take();
}

JsonResult<Bucket> read_bucket_json(std::string_view text) { return read_with<BucketReader>(text); }

JsonResult<BucketMap> read_bucket_map_json(std::string_view text) {
  return read_with<BucketMapReader>(text);
}

JsonResult<BucketsExport> read_buckets_export_json(std::string_view text) {
  return read_with<BucketsExportReader>(text);
}

JsonResult<Query> read_query_json(std::string_view text) { return read_with<QueryReader>(text); }

JsonResult<TimeInterval> read_time_interval_json(std::string_view text) {
  return read_with<TimeIntervalReader>(text);
}

JsonResult<Info> read_info_json(std::string_view text) { return read_with<InfoReader>(text); }

void set_discarded_event_stream(std::FILE* stream) { internal::set_discarded_stream(stream); }

void write_event_json(std::string& out, const Event& e) {
  out += "{\"id\":";
  if (e.id) {
    out += std::to_string(*e.id);
  } else {
    out += "null";
  }
  out += ",\"timestamp\":";
  write_json_string(out, datetime_to_json_text(e.timestamp));
  out += ",\"duration\":";
  write_json_float(out, duration_to_seconds(e.duration));
  out += ",\"data\":";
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
    bool first = true;
    for (const TryParse& element : b.events->inner) {
      const Event* e = std::get_if<Event>(&element);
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

Json event_to_json_value(const Event& e) {
  Json v = Json::object();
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
