/*
 * Stores a query's variables by name and gives the recursive operations on query values: text,
 * equality, JSON, nesting depth and memory use. Each looks at the value's kind, handles a plain
 * value on the spot and calls itself for nested items. There are two ways to JSON with different
 * rules: datatype_to_json accepts events and dictionaries and writes a non-finite number as null,
 * while datatype_to_json_param refuses all three. The two measures take a limit and stop walking
 * once past it, so a result above the limit need not be exact.
 */
#include "query/datatype.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "datastore/datastore_error.h"
#include "models/json_forms.h"
#include "platform/text.h"

namespace zv::query {

// The pointer leads to the value inside the map, so it must not be used after `take` has removed
// that name.
const DataType* Environment::find(const std::string& name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? nullptr : &it->second;
}

DataType* Environment::find(const std::string& name) {
  auto it = vars_.find(name);
  return it == vars_.end() ? nullptr : &it->second;
}

void Environment::set(std::string name, DataType value) {
  vars_.insert_or_assign(std::move(name), std::move(value));
}

// Extracting the map node lets the value leave by move instead of by copy. The name is unbound
// afterwards, so a second take gives nullopt until `set` binds it again.
std::optional<DataType> Environment::take(const std::string& name) {
  auto node = vars_.extract(name);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

std::string number_text(double number) {
  // NaN and the infinities have to leave first: their texts carry no exponent, and the steps below
  // count on finding an 'e'.
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
  // The shortest digits that read back come from the scientific form ("-1.2345e+23"); they are
  // then written out in plain decimal, padded with zeros. (The fixed form of to_chars would write
  // the exact value of a large number, as in 99999999999999991611392 for 1e23.)
  char buffer[64];
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
  // the buffer cannot run out and the error code is not looked at.
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // std::from_chars accepts a leading minus but no plus, and would leave the exponent at 0 for
  // "+23".
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // The number is 0.DIGITS times ten to the power `point`.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  // The point falls before the digits: 0.05 arrives as 5e-02, so point is -1 and one zero goes
  // between "0." and "5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    // A whole number: 1e23 has the single digit 1 and point 24, so 23 zeros follow. Zero itself
    // has point 1 and count 1 and stays "0".
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    // The point falls among the digits: 12.5 arrives as 1.25e+01, so digits are 125, point is 2,
    // and the text is cut after "12".
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

namespace {

// Declared ahead because lists and values call each other: append_list_items writes each item
// through append_text, which in turn uses it for nested lists.
void append_text(std::string& out, const DataType& value);

void append_list_items(std::string& out, const List& list) {
  out += '[';
  bool first = true;
  for (const DataType& item : list) {
    if (!first) out += ", ";
    first = false;
    append_text(out, item);
  }
  out += ']';
}

// Appends to one shared string at all levels instead of joining partial results. A list of the
// number 1 and true reads "List([Number(1), Bool(true)])".
void append_text(std::string& out, const DataType& value) {
  struct Visitor {
    std::string& out;
    void operator()(const None&) { out += "None()"; }
    void operator()(bool b) { out += b ? "Bool(true)" : "Bool(false)"; }
    void operator()(double n) {
      out += "Number(";
      out += number_text(n);
      out += ')';
    }
    // The characters go in as they are, whereas dictionary keys below are quoted and escaped.
    void operator()(const std::string& s) {
      out += "String(";
      out += s;
      out += ')';
    }
    void operator()(const models::Event& e) {
      out += "Event(";
      out += models::event_debug_text(e);
      out += ')';
    }
    void operator()(const List& l) {
      out += "List(";
      append_list_items(out, l);
      out += ')';
    }
    void operator()(const Dict& d) {
      out += "Dict({";
      bool first = true;
      for (const auto& [key, item] : d) {
        if (!first) out += ", ";
        first = false;
        out += platform::debug_quote(key);
        out += ": ";
        append_text(out, item);
      }
      out += "})";
    }
    void operator()(const Function& f) {
      out += "Function(";
      out += f.name;
      out += ')';
    }
  };
  std::visit(Visitor{out}, value.value);
}

}  // namespace

std::string to_string(const DataType& value) {
  std::string out;
  append_text(out, value);
  return out;
}

bool value_equals(const DataType& a, const DataType& b) {
  // Values of different kinds are unequal without conversion, so Number 1 does not equal Bool
  // true. The check also makes the dereferences below valid, since both sides then hold the same
  // alternative.
  if (a.value.index() != b.value.index()) return false;
  switch (a.kind()) {
    case DataType::Kind::None:
      return true;
    case DataType::Kind::Bool:
      return *a.get_if<bool>() == *b.get_if<bool>();
    case DataType::Kind::Number:
      // Plain double comparison: NaN differs from itself, so a list that contains NaN is not equal
      // to its own copy, while 0 and -0 are equal.
      return *a.get_if<double>() == *b.get_if<double>();
    case DataType::Kind::String:
      return *a.get_if<std::string>() == *b.get_if<std::string>();
    case DataType::Kind::Event:
      return models::event_equals(*a.get_if<models::Event>(), *b.get_if<models::Event>());
    case DataType::Kind::List: {
      const List& x = *a.get_if<List>();
      const List& y = *b.get_if<List>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!value_equals(x[i], y[i])) return false;
      }
      return true;
    }
    case DataType::Kind::Dict: {
      const Dict& x = *a.get_if<Dict>();
      const Dict& y = *b.get_if<Dict>();
      // With equal sizes and unique keys, finding every key of `x` in `y` is enough; `y` cannot
      // hold an extra one.
      if (x.size() != y.size()) return false;
      for (const auto& [key, item] : x) {
        auto it = y.find(key);
        if (it == y.end() || !value_equals(item, it->second)) return false;
      }
      return true;
    }
    case DataType::Kind::Function:
      // Functions equal nothing, not even themselves, and so neither does a list or dictionary
      // that contains one.
      return false;
  }
  return false;
}

std::expected<models::Json, std::string> datatype_to_json(const DataType& value) {
  struct Visitor {
    std::expected<models::Json, std::string> operator()(const None&) {
      // None becomes an empty array here, but null in datatype_to_json_param.
      return models::Json::array();
    }
    std::expected<models::Json, std::string> operator()(bool b) { return models::Json(b); }
    std::expected<models::Json, std::string> operator()(double n) {
      // JSON has no form for these numbers; the result still succeeds, with null in their place.
      if (!std::isfinite(n)) return models::Json(nullptr);
      return models::Json(n);
    }
    std::expected<models::Json, std::string> operator()(const std::string& s) {
      return models::Json(s);
    }
    std::expected<models::Json, std::string> operator()(const models::Event& e) {
      return models::event_to_json_value(e);
    }
    std::expected<models::Json, std::string> operator()(const List& l) {
      models::Json out = models::Json::array();
      out.get_ref<models::Json::array_t&>().reserve(l.size());
      for (const DataType& item : l) {
        auto converted = datatype_to_json(item);
        // The first item that fails ends the whole conversion, so one function deep inside a list
        // or dictionary turns the full result into an error.
        if (!converted) return converted;
        out.push_back(std::move(*converted));
      }
      return out;
    }
    std::expected<models::Json, std::string> operator()(const Dict& d) {
      models::Json::object_t members;
      members.reserve(d.size());
      for (const auto& [key, item] : d) {
        auto converted = datatype_to_json(item);
        if (!converted) return converted;
        members.append(key, std::move(*converted));
      }
      members.finish();
      return models::Json(std::move(members));
    }
    std::expected<models::Json, std::string> operator()(const Function&) {
      return std::unexpected(
          std::string("Query function was unevaluated and was attempted to be serialized, panic!"));
    }
  };
  return std::visit(Visitor{}, value.value);
}

// Takes the value by copy or move so that strings can be moved into the JSON rather than
// duplicated.
std::expected<models::Json, QueryError> datatype_to_json_param(DataType value) {
  const auto refuse = [](const DataType& v) {
    return std::unexpected(QueryError::invalid_function_parameters(
        "Query2 support for parsing values is limited, does not support parsing " + to_string(v)));
  };
  switch (value.kind()) {
    case DataType::Kind::None:
      return models::Json(nullptr);
    case DataType::Kind::Bool:
      return models::Json(*value.get_if<bool>());
    case DataType::Kind::Number: {
      // JSON has no form for NaN or the infinities; refusing them keeps such a value from
      // silently matching null.
      double n = *value.get_if<double>();
      if (!std::isfinite(n)) return refuse(value);
      return models::Json(n);
    }
    case DataType::Kind::String:
      return models::Json(std::move(*value.get_if<std::string>()));
    case DataType::Kind::List: {
      List& items = *value.get_if<List>();
      models::Json out = models::Json::array();
      out.get_ref<models::Json::array_t&>().reserve(items.size());
      for (DataType& item : items) {
        // The item is moved out, so `items` is used up as the loop goes. A refusal comes from the
        // innermost call and its text names only the offending item, not the list around it.
        auto converted = datatype_to_json_param(std::move(item));
        if (!converted) return converted;
        out.push_back(std::move(*converted));
      }
      return out;
    }
    case DataType::Kind::Event:
    case DataType::Kind::Dict:
    case DataType::Kind::Function:
      return refuse(value);
  }
  return refuse(value);
}

// Counts container levels: a plain value is 0, an empty list 1, a list inside a list 2. The result
// is exact up to limit + 1 and never exceeds limit + 2, and the recursion goes at most limit + 1
// calls deep, however deep the value is. With limit 1, four nested lists give 3.
std::size_t value_depth(const DataType& value, std::size_t limit) {
  std::size_t deepest = 0;
  const auto visit = [&](const DataType& item) {
    // Once one item is past the limit, its siblings cannot change the verdict and are passed over.
    if (deepest > limit) return;
    if (!item.is<List>() && !item.is<Dict>()) return;
    // An inner container is at least one level deeper than this one.
    std::size_t inner = limit == 0 ? 1 : value_depth(item, limit - 1);
    deepest = std::max(deepest, inner);
  };
  if (const List* list = value.get_if<List>()) {
    for (const DataType& item : *list) visit(item);
  } else if (const Dict* dict = value.get_if<Dict>()) {
    for (const auto& [key, item] : *dict) visit(item);
  } else {
    return 0;
  }
  return deepest + 1;
}

namespace {

// JSON data of an event: a value slot, a member node with its key, a string's characters.
void add_json_bytes(const models::Json& value, std::size_t limit, std::size_t& total) {
  // The total is shared by all levels and only grows, so once it passes the limit each caller sees
  // that after its nested call and returns too.
  total += sizeof(models::Json);
  if (total > limit) return;
  if (value.is_string()) {
    total += value.get_ref<const std::string&>().capacity();
  } else if (value.is_array()) {
    for (const auto& item : value) {
      add_json_bytes(item, limit, total);
      if (total > limit) return;
    }
  } else if (value.is_object()) {
    // The members themselves: items() would make two strings of its own for every member.
    for (const auto& [key, item] : value.get_ref<const models::Json::object_t&>()) {
      total += 64 + key.capacity();
      add_json_bytes(item, limit, total);
      if (total > limit) return;
    }
  }
}

void add_value_bytes(const DataType& value, std::size_t limit, std::size_t& total) {
  total += sizeof(DataType);
  if (total > limit) return;
  if (const std::string* text = value.get_if<std::string>()) {
    total += text->capacity();
  } else if (const models::Event* event = value.get_if<models::Event>()) {
    add_json_bytes(event->data, limit, total);
  } else if (const List* list = value.get_if<List>()) {
    // Only the spare slots are added here, because each item in use adds its own slot in the
    // nested call: with capacity 8 and size 3, five now and three in the loop.
    total += (list->capacity() - list->size()) * sizeof(DataType);
    for (const DataType& item : *list) {
      add_value_bytes(item, limit, total);
      if (total > limit) return;
    }
  } else if (const Dict* dict = value.get_if<Dict>()) {
    for (const auto& [key, item] : *dict) {
      total += 64 + key.capacity();
      add_value_bytes(item, limit, total);
      if (total > limit) return;
    }
  }
}

}  // namespace

// A result within the limit is the complete sum; above it the walk may have ended early, so it
// tells only that the value is too large for the limit.
std::size_t value_bytes(const DataType& value, std::size_t limit) {
  std::size_t total = 0;
  add_value_bytes(value, limit, total);
  return total;
}

QueryError over_memory_budget() {
  // The shift by 20 divides the byte count by 1048576 and rounds down to whole MiB.
  return QueryError::invalid_type("The query needs more than the " +
                                  std::to_string(kQueryMemoryBudget >> 20) +
                                  " MiB of memory that the running queries may take together");
}

}  // namespace zv::query
