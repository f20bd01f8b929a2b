/*
 * Filters a list of leniently read elements down to its events, by move or by copy, and builds
 * such a list from events.
 */
#include "models/bucket.h"

#include <utility>

namespace zv::models {

std::vector<Event> TryVec::take_inner() && {
  std::vector<Event> out;
  out.reserve(inner.size());
  for (TryParse& element : inner) {
    if (Event* e = std::get_if<Event>(&element)) out.push_back(std::move(*e));
  }
  // Moved-from events would otherwise stay in the list as Parsed elements.
  inner.clear();
  return out;
}

std::vector<Event> TryVec::events() const {
  std::vector<Event> out;
  for (const TryParse& element : inner) {
    if (const Event* e = std::get_if<Event>(&element)) out.push_back(*e);
  }
  return out;
}

TryVec TryVec::from_events(std::vector<Event> events) {
  TryVec v;
  v.inner.reserve(events.size());
  for (Event& e : events) v.inner.emplace_back(std::move(e));
  return v;
}

}  // namespace zv::models
