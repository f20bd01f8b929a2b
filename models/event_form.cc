// The JSON form of an event: its reader (object or four-element array) and writer.
#include "models/event_form.h"

#include <span>

#include "models/json_fast_reader.h"
#include "models/json_forms.h"
#include "models/record_reader.h"

namespace zv::models {
namespace {

using Type = SaxEvent::Type;

// The order is binding: a field's place here is the index read_field switches on, the number
// passed to seen(), and its position in the array form.
constexpr std::array<std::string_view, 4> kEventFields = {"id", "timestamp", "duration", "data"};

// Fills one Event as the parser's events arrive. The three scalar fields are read straight into
// event_, while data is built by a child reader and collected in field_done. take() moves the
// event out, so it is called once, after a successful read.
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
        return start_map_field(ev);
    }
  }
  // Of the four fields only data is read through a child, so the index is not looked at. The
  // unchecked cast depends on start_map_field pushing a DomReader; another reader there would make
  // it undefined behaviour.
  void field_done(size_t, ValueReader& child) override {
    event_.data = static_cast<DomReader&>(child).take();
  }
  // A length is given for the array form, where the fields are known by position. Two or three
  // elements both report position 3, because data is the required one that is lacking. In the
  // object form id and duration may be left out and keep their defaults, none and zero.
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

// An event object read straight from its value with the event's own field readers, its data
// moved out. False, with `value` untouched, whenever a field would fail: event_from_json_value
// then tells why.
bool take_event(Json& value, Event& out) {
  if (!value.is_object()) return false;
  // Only remembered here and moved after the loop. Keys come in ascending order, so data is met
  // before timestamp; moving it at once would leave value damaged if a later field failed.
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
    // An array or object cannot be expressed as one scalar event, so it is refused before
    // scalar_event would turn it into null.
    if (member.is_structured()) return false;
    SaxEvent ev = scalar_event(member);
    Step step = field == 0   ? read_id_field(ev, out.id)
                : field == 1 ? read_datetime_field(ev, out.timestamp)
                             : read_duration_field(ev, out.duration);
    // A field reader answers kMore when it has accepted the value; any other step ends the
    // attempt. By then out may be partly filled, so callers drop it on false.
    if (step.kind != Step::Kind::kMore) return false;
    has_timestamp = has_timestamp || field == 1;
  }
  if (!has_timestamp || data == nullptr) return false;
  out.data = std::move(*data);
  return true;
}

}  // namespace

// For a string, ev.text points into v, so v must stay alive and unchanged while the event is in
// use. Arrays and objects fall to the default case and come out as null, so callers have to sort
// them out first.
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
      // A non-negative number stored as signed is reported as unsigned, so 5 looks the same to the
      // field readers whichever way it is held; -3 stays kInteger.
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
    default:
      ev.type = Type::kNull;
  }
  return ev;
}

void add_event_element(TryVec& list, Json value) {
  // A failed take_event leaves value whole, so it can be read a second time and, if that fails
  // too, kept as Unparsed. The second reading also accepts what the first refuses outright, such
  // as an event written as a four-element array.
  if (Event plain; take_event(value, plain)) {
    list.inner.emplace_back(std::move(plain));
    return;
  }
  auto event = event_from_json_value(value);
  if (event) {
    list.inner.emplace_back(std::move(*event));
  } else {
    list.inner.emplace_back(TryParseUnparsed{std::move(value)});
  }
}

// The first event must open the list. After that null and scalars are settled at once, while an
// object or array is handed to a DomReader, whose finished value comes back through child_done.
Step LenientEventListReader::feed(const SaxEvent& ev) {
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

Step LenientEventListReader::child_done(ValueReader& child) {
  add_event_element(list_, static_cast<DomReader&>(child).take());
  return Step::more();
}

JsonResult<Event> read_event_json(std::string_view text, std::size_t max_depth) {
  return read_record<EventReader>(text, max_depth);
}

JsonResult<std::vector<Event>> read_event_list_json(std::string_view text, std::size_t max_depth) {
  // Lists of thousands of events (a sync page, an insert): read whole by the fast reader, each
  // event taken from its value. Any text that path does not take is read by the record readers,
  // which tell the error.
  {
    Json value;
    if (internal::fast_parse_json(text, value, {max_depth, true, kJsonMemoryBudget}) &&
        value.is_array()) {
      auto& elements = value.get_ref<Json::array_t&>();
      std::vector<Event> events(elements.size());
      // Counts the leading elements that were read. Only when it reaches the size is the list
      // complete; an empty list passes at once. After a failure the earlier elements have lost
      // their data to events, so the fallback starts again from text and not from value.
      std::size_t taken = 0;
      while (taken < elements.size() && take_event(elements[taken], events[taken])) ++taken;
      if (taken == elements.size()) return events;
    }
  }
  return read_record<ListReader<EventReader, Event>>(text, max_depth);
}

JsonResult<TryVec> read_event_list_lenient(std::string_view text, std::size_t max_depth) {
  return read_record<LenientEventListReader>(text, max_depth);
}

JsonResult<Event> event_from_json_value(const Json& value) {
  EventReader reader;
  auto ok = internal::run_reader_on_value(value, reader);
  if (!ok) return std::unexpected(ok.error());
  return reader.take();
}

void set_discarded_event_stream(std::FILE* stream) { internal::set_discarded_stream(stream); }

// Leaves the object open right after the data key: the caller must append the data value and the
// closing brace, as write_event_json does.
void write_event_json_head(std::string& out, std::optional<int64_t> id, const DateTime& timestamp,
                           const Duration& duration) {
  out += "{\"id\":";
  if (id) {
    out += std::to_string(*id);
  } else {
    out += "null";
  }
  out += ",\"timestamp\":";
  append_datetime_json_string(out, timestamp);
  out += ",\"duration\":";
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

Json event_to_json_value(const Event& e) {
  Json v = Json::object();
  // Both branches must be Json for the conditional to have one type; an absent id is written as an
  // explicit null and not left out.
  v["id"] = e.id ? Json(*e.id) : Json(nullptr);
  v["timestamp"] = datetime_to_json_text(e.timestamp);
  v["duration"] = duration_to_seconds(e.duration);
  v["data"] = e.data;
  return v;
}

// The keys are in ascending byte order, the order write_json gives to the object from
// event_to_json_value, but without building that object or copying the data. A new key has to go
// in at its sorted place.
void write_event_json_sorted(std::string& out, const Event& e) {
  out += "{\"data\":";
  write_json(out, e.data);
  out += ",\"duration\":";
  write_json_float(out, duration_to_seconds(e.duration));
  out += ",\"id\":";
  if (e.id) {
    out += std::to_string(*e.id);
  } else {
    out += "null";
  }
  out += ",\"timestamp\":";
  append_datetime_json_string(out, e.timestamp);
  out.push_back('}');
}

std::string event_to_json(const Event& e) {
  std::string out;
  write_event_json(out, e);
  return out;
}

}  // namespace zv::models
