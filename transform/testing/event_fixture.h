// Small builders for the transform tests: events on one fixed day, given by clock times.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "models/datetime.h"
#include "models/duration.h"
#include "models/event.h"
#include "models/json.h"
#include "models/testing/builders.h"
#include "platform/log.h"
#include "testing/log_capture.h"

namespace zv::transform::testing {

// "HH:MM" or "HH:MM:SS" on 2024-01-01, plus `nanos`.
inline models::DateTime at(std::string_view clock, uint32_t nanos = 0) {
  unsigned h = static_cast<unsigned>(std::stoi(std::string(clock.substr(0, 2))));
  unsigned m = static_cast<unsigned>(std::stoi(std::string(clock.substr(3, 2))));
  unsigned s =
      clock.size() > 5 ? static_cast<unsigned>(std::stoi(std::string(clock.substr(6, 2)))) : 0;
  return *models::datetime_from_civil(2024, 1, 1, h, m, s, nanos);
}

inline models::Duration secs(int64_t s) { return models::duration_from_secs(s); }
inline models::Duration millis(int64_t ms) { return models::duration_from_millis(ms); }
inline models::Duration nanos(int64_t ns) { return models::duration_from_nanos(ns); }

using models::testing::event_at;

// An event spanning [from, to) given as clock times.
inline models::Event span(std::string_view from, std::string_view to,
                          models::Json data = models::Json::object(),
                          std::optional<int64_t> id = std::nullopt) {
  return event_at(at(from), models::datetime_diff(at(to), at(from)), std::move(data), id);
}

// "[HH:MM:SS, HH:MM:SS) id data" for readable comparisons; ids as "-" when absent.
inline std::string describe(const models::Event& e) {
  auto clock = [](const models::DateTime& t) {
    std::string text = models::datetime_to_json_text(t);
    return text.substr(11, text.size() - 12);
  };
  return "[" + clock(e.timestamp) + ", " + clock(models::event_end_time(e)) + ") " +
         (e.id ? std::to_string(*e.id) : std::string("-")) + " " + models::json_to_string(e.data);
}

inline std::vector<std::string> describe(const std::vector<models::Event>& events) {
  std::vector<std::string> out;
  for (const models::Event& e : events) out.push_back(describe(e));
  return out;
}

// Captures every log line written while it lives.
class LogCapture : public zv::testing::LogCapture {
 public:
  LogCapture() : zv::testing::LogCapture("%l [%n] %v", std::nullopt) {}
};

}  // namespace zv::transform::testing
