/*
 * Implements the three filters as predicates over one shared loop, keep_if, which moves the
 * accepted events into a new list in input order. A predicate gets the value through value_under,
 * where null means the key is missing, and then compares it with a list or searches it with a
 * regex. A missing key drops the event in the two keeping filters and keeps it in the excluding
 * one.
 */
#include "transform/filter_keyvals.h"

#include <algorithm>
#include <utility>

#include "platform/log.h"

namespace zv::transform {
namespace {

// The value under `key`, or null when the data lacks it.
const models::Json* value_under(const models::Event& event, const std::string& key) {
  // Data that is not an object counts as lacking the key, so callers have one null case to handle.
  if (!event.data.is_object()) return nullptr;
  return event.data.find(key);
}

// An empty list gives false, so filter_keyvals then keeps nothing and exclude_keyvals drops
// nothing.
bool equals_any(const models::Json& value, const std::vector<models::Json>& values) {
  return std::any_of(values.begin(), values.end(),
                     [&](const models::Json& v) { return models::json_equals(value, v); });
}

template <typename Keep>
std::vector<models::Event> keep_if(std::vector<models::Event> events, Keep keep) {
  std::vector<models::Event> result;
  for (models::Event& event : events) {
    // The predicate sees the event before it is moved from and takes it by const reference, so a
    // kept event comes out unchanged.
    if (keep(event)) result.push_back(std::move(event));
  }
  return result;
}

}  // namespace

std::vector<models::Event> filter_keyvals(std::vector<models::Event> events, const std::string& key,
                                          const std::vector<models::Json>& values) {
  return keep_if(std::move(events), [&](const models::Event& event) {
    const models::Json* value = value_under(event, key);
    return value != nullptr && equals_any(*value, values);
  });
}

std::vector<models::Event> exclude_keyvals(std::vector<models::Event> events,
                                           const std::string& key,
                                           const std::vector<models::Json>& values) {
  return keep_if(std::move(events), [&](const models::Event& event) {
    const models::Json* value = value_under(event, key);
    // Not the plain negation of a comparison: the null test comes first, both to keep events
    // without the key and to guard the dereference.
    return value == nullptr || !equals_any(*value, values);
  });
}

std::vector<models::Event> filter_keyvals_regex(std::vector<models::Event> events,
                                                const std::string& key, const Regex& regex) {
  return keep_if(std::move(events), [&](const models::Event& event) {
    const models::Json* value = value_under(event, key);
    if (value == nullptr || !value->is_string()) return false;
    auto found = regex.search(value->get_ref<const std::string&>());
    // An error is distinct from no match: both drop the event, but the error is logged once for
    // each failing event and the loop goes on with the rest.
    if (!found) {
      platform::logger("zv_transform::filter_keyvals")
          ->warn("Failed to run regex: {}", found.error().text());
      return false;
    }
    return *found;
  });
}

}  // namespace zv::transform
