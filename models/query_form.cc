// The JSON form of a query request: its time periods and its statement lines.
#include <array>

#include "models/json_forms.h"
#include "models/record_reader.h"
#include "models/time_interval_form.h"

namespace zv::models {
namespace {

using Type = SaxEvent::Type;

using TimeIntervalListReader = ScalarListReader<TimeInterval, read_time_interval_field>;
using TextListReader = ScalarListReader<std::string, read_text_field>;

// The order is part of the format: a name's position here is its place in the array form and the
// index that read_field, field_done and finish receive.
constexpr std::array<std::string_view, 2> kQueryFields = {"timeperiods", "query"};

class QueryReader : public RecordReader {
 public:
  QueryReader() : RecordReader(kQueryFields, "struct Query", "struct Query with 2 elements") {}
  Query take() { return std::move(query_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    // The pushed list reader checks for the array start again, because the event that opens the
    // list is also the first one it is fed.
    if (ev.type != Type::kStartArray) return invalid_type(ev, "a sequence");
    if (index == 0) return Step::push(std::make_unique<TimeIntervalListReader>());
    return Step::push(std::make_unique<TextListReader>());
  }
  // The casts hold only while read_field pushes the same reader type for the same index; change
  // the two together.
  void field_done(size_t index, ValueReader& child) override {
    if (index == 0) {
      query_.timeperiods = static_cast<TimeIntervalListReader&>(child).take();
    } else {
      query_.query = static_cast<TextListReader&>(child).take();
    }
  }
  Step finish(std::optional<size_t> length) override {
    if (length) {
      // The length is that of the array form: [] fails with length 0 and a single list with length
      // 1. Longer arrays were refused before this call.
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

}  // namespace

JsonResult<Query> read_query_json(std::string_view text, std::size_t max_depth) {
  return read_record<QueryReader>(text, max_depth);
}

void write_query_json(std::string& out, const Query& q) {
  // Appends to out without clearing it. Both keys are written even for empty lists, as the reader
  // requires both: an empty query gives {"timeperiods":[],"query":[]}.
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

}  // namespace zv::models
