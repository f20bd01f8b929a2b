// Filters that keep or drop events by the value under one top-level key of their data. Values
// compare by class-exact JSON equality (1 and 1.0 differ). Kept events come out unchanged and in
// input order.
#pragma once

#include <string>
#include <vector>

#include "models/event.h"
#include "models/json.h"
#include "transform/regex.h"

namespace zv::transform {

// Keeps the events whose value under `key` equals one of `values`.
std::vector<models::Event> filter_keyvals(std::vector<models::Event> events, const std::string& key,
                                          const std::vector<models::Json>& values);

// Drops the events whose value under `key` equals one of `values`; events lacking the key stay.
std::vector<models::Event> exclude_keyvals(std::vector<models::Event> events,
                                           const std::string& key,
                                           const std::vector<models::Json>& values);

// Keeps the events whose value under `key` is a string in which `regex` finds a match. A search
// that fails at run time drops the event with the warning "Failed to run regex: {}" at target
// "zv_transform::filter_keyvals".
std::vector<models::Event> filter_keyvals_regex(std::vector<models::Event> events,
                                                const std::string& key, const Regex& regex);

}  // namespace zv::transform
