/*
 * Stores an object's members in one vector sorted by key and builds the access operations of Json
 * on top of it. Lookups and single inserts search by halving, so they are right only while the
 * order holds; append() may break it and finish() restores it. Json looks at the kind it holds
 * before it touches the payload: building operations turn null into a container, checked access
 * throws on a wrong kind, and find() and erase() treat a wrong kind as a missing key. Text output
 * and equality are left to json_to_string and json_equals.
 */
#include "models/json_value.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "models/json.h"

namespace zv::models {
namespace {

// Compares without building a std::string for the key. Characters compare as unsigned bytes, the
// same order that std::string's < gives in emplace() and finish(), so the two ways of comparing
// agree.
bool key_less(const JsonObject::value_type& member, std::string_view key) {
  return std::string_view(member.first) < key;
}

const char* kind_name(Json::value_t kind) {
  switch (kind) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
  }
  // Reached only for a value outside the enumerators; with no default case, compilers can warn
  // when a new kind is not handled.
  return "value";
}

// A two-element array that starts with a string: one member of an object written as a list.
bool is_pair(const Json& element) {
  // The size is tested before element 0 is read, so an empty array is safe to pass. ["a",1] is a
  // pair; ["a"] and [1,"a"] are not.
  const auto* pair = element.get_if<Json::array_t>();
  return pair && pair->size() == 2 && (*pair)[0].is_string();
}

}  // namespace

namespace internal {
// It must not return: payload() has no return statement after calling it.
void throw_json_type_error(const char* wanted, Json::value_t found) {
  throw std::logic_error(std::string("JSON type must be ") + wanted + ", but is " +
                         kind_name(found));
}
}  // namespace internal

JsonObject::iterator JsonObject::find(std::string_view key) {
  // lower_bound gives the first member not less than the key, which need not match: searching "b"
  // among a and c stops at c, hence the equality test.
  auto at = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  return at != members_.end() && at->first == key ? at : members_.end();
}

JsonObject::const_iterator JsonObject::find(std::string_view key) const {
  auto at = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  return at != members_.end() && at->first == key ? at : members_.end();
}

Json& JsonObject::operator[](std::string_view key) {
  // emplace() leaves an existing value alone, so the null is used only for a new key. The
  // reference points into the vector and is lost when a later insert moves the members.
  return emplace(std::string(key), Json()).first->second;
}

Json& JsonObject::at(std::string_view key) {
  auto found = find(key);
  if (found == end()) throw std::out_of_range("JSON object has no key " + std::string(key));
  return found->second;
}

const Json& JsonObject::at(std::string_view key) const {
  auto found = find(key);
  if (found == end()) throw std::out_of_range("JSON object has no key " + std::string(key));
  return found->second;
}

std::pair<JsonObject::iterator, bool> JsonObject::emplace(std::string key, Json value) {
  // Members built in key order append at the end.
  if (members_.empty() || members_.back().first < key) {
    // An empty object has no back(), so that is tested first. The comparison is strict, so a key
    // equal to the last one goes on to the search below instead of being stored twice.
    members_.emplace_back(std::move(key), std::move(value));
    return {members_.end() - 1, true};
  }
  auto at = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), key_less);
  if (at != members_.end() && at->first == key) return {at, false};
  // The key is moved only after the search, which reads it through a view. Inserting "b" into a
  // and c places it before c and shifts c up, which invalidates iterators from there on.
  return {members_.emplace(at, std::move(key), std::move(value)), true};
}

std::pair<JsonObject::iterator, bool> JsonObject::insert(value_type member) {
  return emplace(std::move(member.first), std::move(member.second));
}

std::pair<JsonObject::iterator, bool> JsonObject::insert_or_assign(std::string key, Json value) {
  // A null goes in first and the value is assigned afterwards in either case; handing the value to
  // emplace() would lose it when the key exists.
  auto [at, inserted] = emplace(std::move(key), Json());
  at->second = std::move(value);
  return {at, inserted};
}

std::size_t JsonObject::erase(std::string_view key) {
  auto found = find(key);
  if (found == end()) return 0;
  members_.erase(found);
  return 1;
}

Json& JsonObject::append(std::string key, Json value) {
  return members_.emplace_back(std::move(key), std::move(value)).second;
}

bool JsonObject::finish() {
  auto by_key = [](const value_type& a, const value_type& b) { return a.first < b.first; };
  bool ascending = true;
  // Equal neighbours also end the scan, so a true result means sorted and unique. Input already in
  // order costs one pass and no sort.
  for (std::size_t i = 1; i < members_.size() && ascending; ++i) {
    ascending = members_[i - 1].first < members_[i].first;
  }
  if (ascending) return true;
  // Stability keeps equal keys in the order they were appended, which is what makes the last of a
  // run the newest. Appending b:1, a:2, b:3 gives a:2, b:1, b:3; b:1 is skipped, b:3 moves to slot
  // 1, and two members stay.
  std::stable_sort(members_.begin(), members_.end(), by_key);
  // Of each run of one key the last appended value stays.
  std::size_t kept = 0;
  bool repeated = false;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i + 1 < members_.size() && members_[i].first == members_[i + 1].first) {
      repeated = true;
      continue;
    }
    // The test avoids moving a member onto itself. Later steps compare only members further on, so
    // a moved-from slot is not read again.
    if (kept != i) members_[kept] = std::move(members_[i]);
    ++kept;
  }
  members_.resize(kept);
  return !repeated;
}

Json::Json(std::initializer_list<Json> list) {
  // An empty list passes this test and becomes an empty object. A list of pairs meant as an array,
  // such as {{"a",1},{"b",2}}, needs Json::array().
  if (std::all_of(list.begin(), list.end(), is_pair)) {
    object_t members;
    for (const Json& pair : list) {
      const auto& kv = std::get<array_t>(pair.value_);
      members.insert_or_assign(std::get<std::string>(kv[0].value_), kv[1]);
    }
    value_ = std::move(members);
  } else {
    value_ = array_t(list);
  }
}

Json Json::object(std::initializer_list<Json> pairs) {
  object_t members;
  for (const Json& pair : pairs) {
    // Here an element that is no pair is an error, where the list constructor would fall back to
    // an array.
    if (!is_pair(pair)) throw std::logic_error("JSON object member must be a [key, value] pair");
    const auto& kv = std::get<array_t>(pair.value_);
    members.insert_or_assign(std::get<std::string>(kv[0].value_), kv[1]);
  }
  return Json(std::move(members));
}

std::size_t Json::size() const {
  if (const auto* a = get_if<array_t>()) return a->size();
  if (const auto* o = get_if<object_t>()) return o->size();
  return is_null() ? 0 : 1;
}

bool Json::empty() const {
  if (const auto* a = get_if<array_t>()) return a->empty();
  if (const auto* o = get_if<object_t>()) return o->empty();
  // An empty string, 0 and false are not empty; among scalars only null is.
  return is_null();
}

Json::array_t& Json::to_array() {
  // Only null is converted. Any other kind is left as it is, and payload() throws if it is not an
  // array.
  if (is_null()) value_ = array_t{};
  return payload<array_t>();
}

Json::object_t& Json::to_object() {
  if (is_null()) value_ = object_t{};
  return payload<object_t>();
}

// Chained access builds nested objects: on a null v, v["a"]["b"] = 1 gives {"a":{"b":1}}.
Json& Json::operator[](std::string_view key) { return to_object()[key]; }

const Json& Json::operator[](std::string_view key) const {
  // The returned reference must outlive the call, so all misses share one static null. A further
  // lookup by key on it gives null again.
  static const Json kNull;
  const Json* v = find(key);
  return v ? *v : kNull;
}

Json& Json::at(std::string_view key) { return payload<object_t>().at(key); }
const Json& Json::at(std::string_view key) const { return payload<object_t>().at(key); }

Json& Json::at(std::size_t index) {
  auto& a = payload<array_t>();
  if (index >= a.size()) throw std::out_of_range("JSON array index out of range");
  return a[index];
}

const Json& Json::at(std::size_t index) const {
  const auto& a = payload<array_t>();
  if (index >= a.size()) throw std::out_of_range("JSON array index out of range");
  return a[index];
}

const Json* Json::find(std::string_view key) const {
  const auto* o = get_if<object_t>();
  if (!o) return nullptr;
  auto found = o->find(key);
  // A key whose value is null gives a pointer to that null, so callers can tell it from a missing
  // key.
  return found == o->end() ? nullptr : &found->second;
}

Json* Json::find(std::string_view key) {
  auto* o = get_if<object_t>();
  if (!o) return nullptr;
  auto found = o->find(key);
  return found == o->end() ? nullptr : &found->second;
}

std::size_t Json::erase(std::string_view key) {
  auto* o = get_if<object_t>();
  return o ? o->erase(key) : 0;
}

void Json::push_back(Json element) { to_array().push_back(std::move(element)); }

Json::array_t::iterator Json::begin() {
  auto* a = get_if<array_t>();
  // Value-initialized iterators compare equal, so a range-for over a non-array runs zero times.
  // This includes objects, whose members are reached through items().
  return a ? a->begin() : array_t::iterator();
}
Json::array_t::iterator Json::end() {
  auto* a = get_if<array_t>();
  return a ? a->end() : array_t::iterator();
}
Json::array_t::const_iterator Json::begin() const {
  const auto* a = get_if<array_t>();
  return a ? a->cbegin() : array_t::const_iterator();
}
Json::array_t::const_iterator Json::end() const {
  const auto* a = get_if<array_t>();
  return a ? a->cend() : array_t::const_iterator();
}

std::string Json::dump() const { return json_to_string(*this); }

// Comparing the variants directly would tell a signed 3 from an unsigned 3; json_equals goes by
// number class and value.
bool operator==(const Json& a, const Json& b) { return json_equals(a, b); }

std::ostream& operator<<(std::ostream& out, const Json& value) { return out << value.dump(); }

}  // namespace zv::models
