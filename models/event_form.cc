// The JSON form of an event: its reader (object or four-element array) and writer.
#include "models/event_form.h"

#include <span>

#include "models/json_forms.h"
#include "models/record_reader.h"

namespace zv::models {
namespace {

using Type = SaxEvent::Type;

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
        return start_map_field(ev);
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

}  // namespace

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
  Json value = static_cast<DomReader&>(child).take();
  auto event = event_from_json_value(value);
  if (event) {
    list_.inner.emplace_back(std::move(*event));
  } else {
    list_.inner.emplace_back(TryParseUnparsed{std::move(value)});
  }
  return Step::more();
}

JsonResult<Event> read_event_json(std::string_view text, std::size_t max_depth) {
  return read_record<EventReader>(text, max_depth);
}

JsonResult<std::vector<Event>> read_event_list_json(std::string_view text, std::size_t max_depth) {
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

}  // namespace zv::models
