// The JSON form of a time interval: a string in the interval text form.
#include "models/time_interval_form.h"

#include <fmt/format.h>

#include "models/json_forms.h"
#include "platform/log.h"

namespace zv::models {
namespace {

using Type = SaxEvent::Type;

constexpr std::string_view kExpectTimeInterval =
    "an string in ISO timeinterval format (such as "
    "2000-01-01T00:00:00+01:00/2001-02-02T01:01:01+01:00)";

// Both the log line and the empty result leave out the reason, because time_interval_parse has
// just one error; the caller puts the offending value into its own message.
std::optional<TimeInterval> parse_interval_logged(const std::string& text) {
  auto ti = time_interval_parse(text);
  if (!ti) {
    platform::logger("zv_models::timeinterval")->warn("{}", kParseErrorText);
    return std::nullopt;
  }
  return *ti;
}

}  // namespace

// Assigns `out` only on success, so a failed read leaves the earlier value there. The type check
// comes first because ev.text is dereferenced right after it.
Step read_time_interval_field(const SaxEvent& ev, TimeInterval& out) {
  if (ev.type != Type::kString) return invalid_type(ev, kExpectTimeInterval);
  auto ti = parse_interval_logged(*ev.text);
  if (!ti) {
    return Step::fail(
        fmt::format("invalid value: {}, expected {}", internal::describe(ev), kExpectTimeInterval));
  }
  out = *ti;
  return Step::more();
}

namespace {

class TimeIntervalReader : public ValueReader {
 public:
  // A bare interval is a single string, so the first good event ends the read: the kMore that
  // would carry a surrounding record on to its next field becomes done. A failure passes through
  // unchanged.
  Step feed(const SaxEvent& ev) override {
    Step s = read_time_interval_field(ev, interval_);
    return s.kind == Step::Kind::kMore ? Step::done() : std::move(s);
  }
  TimeInterval take() { return interval_; }

 private:
  TimeInterval interval_;
};

}  // namespace

JsonResult<TimeInterval> read_time_interval_json(std::string_view text, std::size_t max_depth) {
  return read_record<TimeIntervalReader>(text, max_depth);
}

}  // namespace zv::models
