// The values of the query language. Every value a query computes, every variable it holds and
// every argument and result of a built-in function is a DataType: none, a boolean, a number, a
// text, an event, a list, a dict or a built-in function. A value owns all of its payload; copying
// one is a deep copy. This header also holds the variable environment of one evaluation and the
// two calling forms of the built-in functions.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "models/event.h"
#include "query/memory_budget.h"
#include "query/query_error.h"

namespace zv::datastore {
class Datastore;
}

namespace zv::query {

class DataType;
class Environment;

using List = std::vector<DataType>;
// Keys are unique; the iteration order is unspecified.
using Dict = std::unordered_map<std::string, DataType>;

using QueryResult = std::expected<DataType, QueryError>;

// A built-in that receives its arguments as its own list and may consume them.
struct Owned {
  QueryResult (*call)(List args, const Environment& env, const datastore::Datastore& store);
};
// A built-in that only reads its arguments, which stay owned by the caller.
struct Borrowed {
  QueryResult (*call)(std::span<const DataType* const> args, const Environment& env,
                      const datastore::Datastore& store);
};
// The callable part of a Function value: a plain reference to a built-in body.
using QueryFunction = std::variant<Owned, Borrowed>;

struct Function {
  std::string name;
  QueryFunction function;
};

struct None {};

class DataType {
 public:
  // The kinds, in the order of the alternatives of `value`.
  enum class Kind { None, Bool, Number, String, Event, List, Dict, Function };
  using Value = std::variant<None, bool, double, std::string, models::Event, List, Dict, Function>;

  DataType() = default;
  DataType(None) {}
  DataType(bool b) : value(b) {}
  DataType(double n) : value(n) {}
  DataType(int) = delete;  // numbers are doubles: write 1.0
  DataType(std::string s) : value(std::move(s)) {}
  DataType(const char* s) : value(std::string(s)) {}
  DataType(models::Event e) : value(std::move(e)) {}
  DataType(List l) : value(std::move(l)) {}
  DataType(Dict d) : value(std::move(d)) {}
  DataType(Function f) : value(std::move(f)) {}

  Kind kind() const { return static_cast<Kind>(value.index()); }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&value);
  }

  Value value;
};

// The variables of one evaluation: names to values, unordered. Built-in functions are ordinary
// entries holding Function values.
class Environment {
 public:
  // The value bound to `name`, or null.
  const DataType* find(const std::string& name) const;
  DataType* find(const std::string& name);
  // Binds `name` to `value`, replacing an earlier value.
  void set(std::string name, DataType value);
  // Removes `name` and hands its value over; nothing when it is not bound.
  std::optional<DataType> take(const std::string& name);

 private:
  std::unordered_map<std::string, DataType> vars_;
};

// The text form that error messages show: None(), Bool(true), Number(3), String(abc),
// Event(Event { ... }), List([...]), Dict({"k": ...}), Function(name).
std::string to_string(const DataType& value);

// A number in plain decimal: the shortest digits that read back to the same number, never an
// exponent, no fraction for whole numbers (3, 0.5, 100000000000000000000); NaN, inf and -inf.
std::string number_text(double number);

// Equality of values: different kinds are unequal; numbers by floating-point comparison; events
// by timestamp, duration and data (id ignored); lists in order; dicts by entries in any order. A
// Function equals nothing, not even itself.
bool value_equals(const DataType& a, const DataType& b);

// The JSON form of a query result: None is an empty array, a number a float (null when not
// finite), an event its JSON object, dicts objects with sorted keys. A Function anywhere inside
// has no JSON form and fails the whole conversion with a message.
std::expected<models::Json, std::string> datatype_to_json(const DataType& value);

// The JSON form of a function argument that is compared with event data: None, Bool, Number,
// String and lists of these. Events, dicts, functions and numbers that are not finite fail with
// InvalidFunctionParameters.
std::expected<models::Json, QueryError> datatype_to_json_param(DataType value);

// Deepest nesting of lists and dicts that a value may have. Building a deeper one fails, so that
// copying, comparing, writing and destroying values never exhausts the call stack.
inline constexpr std::size_t kMaxValueDepth = 500;

// The nesting depth of `value` (0 for a value that is no list or dict), counted up to `limit`:
// a result above `limit` means "deeper than limit".
std::size_t value_depth(const DataType& value, std::size_t limit = kMaxValueDepth);

// The memory `value` takes, roughly, counted up to `limit`: a result above `limit` means "more
// than limit" (the count stops there, so it costs at most as much as `limit` bytes of values).
std::size_t value_bytes(const DataType& value, std::size_t limit = kQueryMemoryBudget);

// The InvalidType error of a query that needs more than the queries running together may take
// (memory_budget.h).
QueryError over_memory_budget();

}  // namespace zv::query
