// Json: the in-memory JSON value of the whole system (event data, bucket data, query results).
//
// A value is null, a boolean, a number in one of three representations (signed integer, unsigned
// integer, float), a string, an array or an object. An object holds each key once, its members in
// ascending byte order of their keys, in one flat array: lookups are a binary search, and reading
// an object costs one allocation for all its members. A signed C++ integer becomes a signed JSON
// integer and an unsigned one an unsigned integer, whatever its value. Equality (==) compares
// numbers by class and value (1 and 1.0 differ), as json_equals does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zv::models {

class Json;

// The members of a JSON object: unique keys, ascending.
class JsonObject {
 public:
  using value_type = std::pair<std::string, Json>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  JsonObject() = default;

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  std::size_t size() const;
  bool empty() const;
  void clear();
  void reserve(std::size_t n);

  // The member with this key, or end().
  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }

  // The value of `key`, inserted as null when missing.
  Json& operator[](std::string_view key);
  // The value of `key`; std::out_of_range when missing.
  Json& at(std::string_view key);
  const Json& at(std::string_view key) const;

  // Inserts when the key is missing; the bool says whether it did.
  std::pair<iterator, bool> emplace(std::string key, Json value);
  std::pair<iterator, bool> insert(value_type member);
  // Inserts, or replaces the value of an existing key.
  std::pair<iterator, bool> insert_or_assign(std::string key, Json value);
  // Removes `key`; the number of members removed (0 or 1).
  std::size_t erase(std::string_view key);
  iterator erase(const_iterator at);

  // Bulk building for readers: append members in any order, then finish() once. finish() puts
  // them in key order; of a repeated key the last appended value stays. It returns false when a
  // key was repeated. Nothing may look at the object between the first append and finish().
  // append() returns the appended value, valid until the next append.
  Json& append(std::string key, Json value);
  bool finish();

 private:
  std::vector<value_type> members_;
};

class Json {
 public:
  // The kinds, in the order of the alternatives of the value.
  enum class value_t : std::uint8_t {
    null,
    boolean,
    number_integer,
    number_unsigned,
    number_float,
    string,
    array,
    object
  };
  using array_t = std::vector<Json>;
  using object_t = JsonObject;

  Json() noexcept = default;
  Json(std::nullptr_t) noexcept {}
  Json(bool b) noexcept : value_(b) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  Json(T n) noexcept {
    if constexpr (std::is_signed_v<T>) {
      value_ = static_cast<std::int64_t>(n);
    } else {
      value_ = static_cast<std::uint64_t>(n);
    }
  }
  Json(double d) noexcept : value_(d) {}
  Json(const char* s) : value_(std::string(s)) {}
  Json(std::string s) noexcept : value_(std::move(s)) {}
  Json(std::string_view s) : value_(std::string(s)) {}
  Json(array_t a) noexcept : value_(std::move(a)) {}
  Json(object_t o) noexcept : value_(std::move(o)) {}
  // A list of two-element lists that each start with a string is an object of those pairs;
  // any other list is an array.
  Json(std::initializer_list<Json> list);

  static Json object() { return Json(object_t{}); }
  // Pairs as for the list constructor; a repeated key keeps its last value.
  static Json object(std::initializer_list<Json> pairs);
  static Json array() { return Json(array_t{}); }
  static Json array(std::initializer_list<Json> elements) { return Json(array_t(elements)); }

  value_t type() const { return static_cast<value_t>(value_.index()); }
  bool is_null() const { return type() == value_t::null; }
  bool is_boolean() const { return type() == value_t::boolean; }
  bool is_number() const {
    return type() == value_t::number_integer || type() == value_t::number_unsigned ||
           type() == value_t::number_float;
  }
  bool is_number_integer() const {
    return type() == value_t::number_integer || type() == value_t::number_unsigned;
  }
  bool is_number_unsigned() const { return type() == value_t::number_unsigned; }
  bool is_string() const { return type() == value_t::string; }
  bool is_array() const { return type() == value_t::array; }
  bool is_object() const { return type() == value_t::object; }
  bool is_structured() const { return is_array() || is_object(); }

  // The scalar as T: a number as any arithmetic type (converted), a boolean as bool, a string as
  // std::string. Any other kind throws std::logic_error.
  template <typename T>
  T get() const;

  // The payload itself; std::logic_error on another kind.
  template <typename T>
  T get_ref() {
    using U = std::remove_cvref_t<T>;
    return payload<U>();
  }
  template <typename T>
  T get_ref() const {
    using U = std::remove_cvref_t<T>;
    return payload<U>();
  }
  // The payload, or null on another kind.
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // Members of an array or object; 0 for null, 1 for any other scalar.
  std::size_t size() const;
  // True for null and for an empty array or object.
  bool empty() const;

  // Object access. operator[] turns null into an empty object and inserts a missing key as null;
  // on a const value a missing key reads as null.
  Json& operator[](std::string_view key);
  Json& operator[](const char* key) { return (*this)[std::string_view(key)]; }
  Json& operator[](const std::string& key) { return (*this)[std::string_view(key)]; }
  const Json& operator[](std::string_view key) const;
  const Json& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  const Json& operator[](const std::string& key) const { return (*this)[std::string_view(key)]; }
  // Array access by position.
  template <typename T>
    requires std::is_integral_v<T>
  Json& operator[](T index) {
    return payload<array_t>()[static_cast<std::size_t>(index)];
  }
  template <typename T>
    requires std::is_integral_v<T>
  const Json& operator[](T index) const {
    return payload<array_t>()[static_cast<std::size_t>(index)];
  }
  // Checked access: std::out_of_range for a missing key or position, std::logic_error for a
  // value of another kind.
  Json& at(std::string_view key);
  const Json& at(std::string_view key) const;
  Json& at(std::size_t index);
  const Json& at(std::size_t index) const;

  // The value of `key` in an object, or null when this is no object or has no such key.
  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // The value of `key` as T, or `fallback` when it is missing.
  template <typename T>
  T value(std::string_view key, T fallback) const {
    const Json* v = find(key);
    return v ? v->get<T>() : fallback;
  }
  std::string value(std::string_view key, const char* fallback) const {
    return value<std::string>(key, std::string(fallback));
  }
  // Removes `key` from an object; the number of members removed.
  std::size_t erase(std::string_view key);

  // Array building; null turns into an empty array first.
  void push_back(Json element);
  template <typename... Args>
  Json& emplace_back(Args&&... args) {
    return to_array().emplace_back(std::forward<Args>(args)...);
  }

  // The members of an object, for `for (auto& [key, value] : json.items())`.
  object_t& items() { return payload<object_t>(); }
  const object_t& items() const { return payload<object_t>(); }

  // The elements of an array (an empty range for any other kind).
  array_t::iterator begin();
  array_t::iterator end();
  array_t::const_iterator begin() const;
  array_t::const_iterator end() const;
  Json& front() { return payload<array_t>().front(); }
  Json& back() { return payload<array_t>().back(); }
  const Json& front() const { return payload<array_t>().front(); }
  const Json& back() const { return payload<array_t>().back(); }

  // The compact text, as write_json writes it.
  std::string dump() const;

  friend bool operator==(const Json& a, const Json& b);

 private:
  template <typename U>
  U& payload();
  template <typename U>
  const U& payload() const;
  array_t& to_array();
  object_t& to_object();

  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, array_t,
               object_t>
      value_;
};

inline JsonObject::iterator JsonObject::begin() { return members_.begin(); }
inline JsonObject::iterator JsonObject::end() { return members_.end(); }
inline JsonObject::const_iterator JsonObject::begin() const { return members_.begin(); }
inline JsonObject::const_iterator JsonObject::end() const { return members_.end(); }
inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline void JsonObject::clear() { members_.clear(); }
inline void JsonObject::reserve(std::size_t n) { members_.reserve(n); }
inline bool JsonObject::contains(std::string_view key) const { return find(key) != end(); }
inline JsonObject::iterator JsonObject::erase(const_iterator at) { return members_.erase(at); }

// The compact text (write_json), for test messages.
std::ostream& operator<<(std::ostream& out, const Json& value);

namespace internal {
[[noreturn]] void throw_json_type_error(const char* wanted, Json::value_t found);

template <typename U>
constexpr const char* json_payload_name() {
  if constexpr (std::is_same_v<U, bool>) return "boolean";
  if constexpr (std::is_same_v<U, std::string>) return "string";
  if constexpr (std::is_same_v<U, Json::array_t>) return "array";
  if constexpr (std::is_same_v<U, Json::object_t>) return "object";
  return "number";
}
}  // namespace internal

template <typename U>
U& Json::payload() {
  if (U* p = std::get_if<U>(&value_)) return *p;
  internal::throw_json_type_error(internal::json_payload_name<U>(), type());
}

template <typename U>
const U& Json::payload() const {
  if (const U* p = std::get_if<U>(&value_)) return *p;
  internal::throw_json_type_error(internal::json_payload_name<U>(), type());
}

template <typename T>
T Json::get() const {
  if constexpr (std::is_same_v<T, bool>) {
    return payload<bool>();
  } else if constexpr (std::is_arithmetic_v<T>) {
    switch (type()) {
      case value_t::number_integer:
        return static_cast<T>(std::get<std::int64_t>(value_));
      case value_t::number_unsigned:
        return static_cast<T>(std::get<std::uint64_t>(value_));
      case value_t::number_float:
        return static_cast<T>(std::get<double>(value_));
      default:
        internal::throw_json_type_error("number", type());
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    return payload<std::string>();
  } else if constexpr (std::is_same_v<T, Json>) {
    return *this;
  } else {
    static_assert(sizeof(T) == 0, "Json::get: unsupported type");
  }
}

}  // namespace zv::models
