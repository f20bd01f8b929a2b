#include "datastore/event_row.h"

#include <algorithm>

#include "datastore/time_encoding.h"
#include "models/json.h"

namespace zv::datastore {

std::expected<models::Event, std::string> event_from_row(const SqliteStatement& stmt,
                                                         int64_t range_start, int64_t range_end,
                                                         bool clip) {
  auto id = stmt.get_int64(0);
  if (!id) return std::unexpected(id.error().debug_string());
  auto start = stmt.get_int64(1);
  if (!start) return std::unexpected(start.error().debug_string());
  auto end = stmt.get_int64(2);
  if (!end) return std::unexpected(end.error().debug_string());
  auto text = stmt.get_text_view(3);
  if (!text) return std::unexpected(text.error().debug_string());
  auto data = models::parse_json(*text);
  if (!data) return std::unexpected("Failed to parse data to JSON: " + data.error().text());
  if (!data->is_object()) {
    return std::unexpected(std::string("Failed to parse data to JSON: data is not an object"));
  }
  int64_t starttime = *start;
  int64_t endtime = *end;
  if (clip) {
    starttime = std::max(starttime, range_start);
    endtime = std::min(endtime, range_end);
  }
  models::Event event;
  event.id = *id;
  event.timestamp = datetime_from_nanos(starttime);
  event.duration = duration_between_nanos(starttime, endtime);
  event.data = std::move(*data);
  return event;
}

}  // namespace zv::datastore
