// The JSON forms of a bucket, a map of buckets by id and the export document that holds one.
#include <algorithm>
#include <vector>

#include "models/event_form.h"
#include "models/json_fast_reader.h"
#include "models/json_forms.h"
#include "models/record_reader.h"

namespace zv::models {
namespace {

using Type = SaxEvent::Type;

// A name's position here is the field index in BucketReader and take_bucket() and its place in the
// array form, so reordering or adding a name means changing the numbers in both.
constexpr std::array<std::string_view, 8> kBucketFields = {
    "id", "type", "client", "hostname", "created", "data", "events", "last_updated"};

// Builds a Bucket from JSON events. read_field() stores a scalar at once or starts a child reader
// for data and events, whose result field_done() collects; finish() then checks that the needed
// fields came.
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
        // null gives a bucket without a list, while [] gives one with an empty list;
        // write_bucket_json() keeps the two apart.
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
    // The casts are unchecked: they rely on read_field() starting child readers for positions 5
    // and 6 alone, each of the type named here.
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
        // An array of 5 elements passes positions 1 to 4 and fails at 6; an empty one fails at 1.
        // In this form created, events and last_updated must be there, whereas an object may leave
        // them out.
        if (*length <= position) return short_array(position);
      }
      return Step::done();
    }
    // An object lacking several of these is reported for the first in this order. A missing id
    // stays empty.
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
      // Held until child_done() stores the bucket under it. The key is not copied into the bucket,
      // so a bucket without an id field keeps an empty id.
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
    // A length means the array form: [{}] has length 1 and passes, [] has length 0 and lacks
    // position 0. Without a length the key itself must have been seen.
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
  // A bucket in array form is left to the record readers. On false, `value` and `out` may be half
  // moved or half filled, so the caller must drop both.
  if (!value.is_object()) return false;
  bool seen[8] = {};
  for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
    auto at = std::find(kBucketFields.begin(), kBucketFields.end(), key);
    if (at == kBucketFields.end()) continue;  // other keys are read over
    const size_t index = static_cast<size_t>(at - kBucketFields.begin());
    seen[index] = true;
    if (index == 5) {
      if (!member.is_object()) return false;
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
        // Arrays go to add_event_element() along with objects, because an event also has an array
        // form; a plain scalar cannot be one.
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
    if (member.is_structured()) return false;
    // Replaying the member as a single event lets the field functions of the text path judge it,
    // so both paths accept the same values. Success is kMore; a number in type, for instance,
    // gives another step and so false.
    SaxEvent ev = scalar_event(member);
    Step step = index == 0   ? read_text_field(ev, out.id)
                : index == 1 ? read_text_field(ev, out.type)
                : index == 2 ? read_text_field(ev, out.client)
                : index == 3 ? read_text_field(ev, out.hostname)
                : index == 4 ? read_optional_datetime_field(ev, out.created)
                             : read_optional_datetime_field(ev, out.last_updated);
    if (step.kind != Step::Kind::kMore) return false;
  }
  return seen[1] && seen[2] && seen[3];
}

bool take_buckets_export(Json& value, BucketsExport& out) {
  // The array form [{...}], which BucketsExportReader accepts, also ends here. Further down, one
  // bucket that cannot be taken gives up the whole document.
  if (!value.is_object()) return false;
  bool seen = false;
  for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
    if (key != "buckets") continue;
    if (!member.is_object()) return false;
    seen = true;
    for (auto& [id, bucket_value] : member.get_ref<Json::object_t&>()) {
      Bucket bucket;
      if (!take_bucket(bucket_value, bucket)) return false;
      out.buckets.insert_or_assign(id, std::move(bucket));
    }
  }
  return seen;
}

void write_optional_datetime(std::string& out, const std::optional<DateTime>& t) {
  if (t) {
    write_json_string(out, datetime_to_json_text(*t));
  } else {
    out += "null";
  }
}

}  // namespace

// A single bucket and a bucket map go straight to the record readers; only the export document
// tries the fast reader first.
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
    // This scope frees the value and the partly filled document before the text is read a second
    // time, so neither takes up memory during that read or reaches its result.
    Json value;
    BucketsExport document;
    if (internal::fast_parse_json(text, value, {max_depth, true, kJsonMemoryBudget}) &&
        take_buckets_export(value, document)) {
      return document;
    }
  }
  return read_record<BucketsExportReader>(text, max_depth);
}

// The writers append to `out` without clearing it, which lets them nest. An unknown time is
// written as null, so both keys are there each time.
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
    // Elements that are no events are passed over, so the comma depends on whether an event was
    // written and not on the position: event, null, event gives two events and one comma. A list
    // without events gives [].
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
  // Pointers are sorted so that no bucket is copied. Ordering by id gives a map the same text each
  // time, whatever order the hash map yields. The key written is the map's, which may differ from
  // the bucket's own id field.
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

std::string bucket_to_json(const Bucket& b) {
  std::string out;
  write_bucket_json(out, b);
  return out;
}

}  // namespace zv::models
