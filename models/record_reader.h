// The kit the strict record readers are made of, for every folder that reads JSON records.
//
// A record reader is a ValueReader fed the events of one pass of the JSON parser (see
// models/json_sax.h). RecordReader reads a record from an object (keys in any order, unknown keys
// skipped with their value, a repeated key refused, required keys checked at the end) or from the
// array of its fields in order; ListReader and ScalarListReader read strict arrays;
// UnitVariantReader reads an enum's variant name; the field readers below consume one scalar
// event. They fail with the record error texts: "duplicate field `K`", "missing field `K`",
// "invalid length N, expected WHAT", "invalid type: FOUND, expected WHAT", "invalid value: FOUND,
// expected WHAT", "unknown variant `V`, expected WHAT".
//
// read_record runs a reader over a whole text. The server's readers allow kJsonMaxDepth levels of
// arrays and objects and word syntax errors as the parser does; the readers of stored documents
// (the privacy rules, the sync report) choose their depth, whether skipped values count, and the
// short syntax texts (ReadOptions).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/datetime.h"
#include "models/duration.h"
#include "models/json.h"
#include "models/json_sax.h"

namespace zv::models {

using internal::DomReader;
using internal::ErrorTexts;
using internal::ReadOptions;
using internal::SaxEvent;
using internal::SkipReader;
using internal::Step;
using internal::ValueReader;

Step invalid_type(const SaxEvent& ev, std::string_view expected);
Step invalid_length(size_t length, std::string_view expected);
Step missing_field(std::string_view name);

// Field readers: each takes the field's first event.
Step read_text_field(const SaxEvent& ev, std::string& out);
// As read_text_field, with the expectation "invalid type" names (not "a string").
Step read_text_field(const SaxEvent& ev, std::string& out, std::string_view expected);
// A string, or null for none.
Step read_optional_text_field(const SaxEvent& ev, std::optional<std::string>& out);
Step read_bool_field(const SaxEvent& ev, bool& out);
// An RFC 3339 text in the relaxed form of datetime_parse_relaxed.
Step read_datetime_field(const SaxEvent& ev, DateTime& out);
// As read_datetime_field, or null for none.
Step read_optional_datetime_field(const SaxEvent& ev, std::optional<DateTime>& out);
// Any JSON number of seconds (duration_from_seconds).
Step read_duration_field(const SaxEvent& ev, Duration& out);
// A signed 64-bit integer.
Step read_i64_field(const SaxEvent& ev, int64_t& out);
// As read_i64_field, or null for none.
Step read_id_field(const SaxEvent& ev, std::optional<int64_t>& out);
// The start of a JSON object kept as a value: hands it to a DomReader child.
Step start_map_field(const SaxEvent& ev);

// What an array form with more elements than the record has fields fails with: "invalid length
// N, expected fewer elements in array" at its end, or "trailing characters" at the first extra
// element.
enum class ExtraElements { kInvalidLength, kTrailingCharacters };

// A record read from an object or from the array of its fields (at most 16 fields).
class RecordReader : public ValueReader {
 public:
  Step feed(const SaxEvent& ev) final;
  Step child_done(ValueReader& child) final;

 protected:
  // `fields` are the key names in array order; `expecting` names the record for "invalid type"
  // ("struct Event"); `length_text` is the expectation of a short array ("struct Event with 4
  // elements"). The texts must outlive the reader.
  RecordReader(std::span<const std::string_view> fields, std::string_view expecting,
               std::string_view length_text, ExtraElements extra = ExtraElements::kInvalidLength)
      : fields_(fields), expecting_(expecting), length_text_(length_text), extra_(extra) {}

  // The first event of field `index`'s value: a scalar is consumed (kMore), a nested value is
  // handed to a child (kChild), or the field fails.
  virtual Step read_field(size_t index, const SaxEvent& ev) = 0;
  // A child pushed by read_field has its value.
  virtual void field_done(size_t index, ValueReader& child) {
    (void)index;
    (void)child;
  }
  // The record ended: after an object (length none) or an array of `length` elements.
  virtual Step finish(std::optional<size_t> length) = 0;

  bool seen(size_t index) const { return seen_[index]; }
  Step short_array(size_t position) const { return invalid_length(position, length_text_); }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  enum class State { kStart, kKey, kValue, kElement };

  Step value(const SaxEvent& ev);

  std::span<const std::string_view> fields_;
  std::string_view expecting_;
  std::string_view length_text_;
  ExtraElements extra_;
  State state_ = State::kStart;
  size_t current_ = kNone;
  size_t count_ = 0;
  std::array<bool, 16> seen_{};
};

// A unit variant of an enum: its name as a string, or an object of that one key with null.
// `names` are the variant names (the index of the one read is the result); `expected` lists them
// for "unknown variant `X`, expected EXPECTED"; `expecting` names the enum for "invalid type".
// The texts must outlive the reader.
class UnitVariantReader : public ValueReader {
 public:
  UnitVariantReader(std::span<const std::string_view> names, std::string_view expected,
                    std::string_view expecting)
      : names_(names), expected_(expected), expecting_(expecting) {}
  Step feed(const SaxEvent& ev) override;
  size_t take() const { return index_; }

 private:
  enum class State { kStart, kName, kValue, kEnd };
  Step name(const std::string& text);

  std::span<const std::string_view> names_;
  std::string_view expected_;
  std::string_view expecting_;
  State state_ = State::kStart;
  size_t index_ = 0;
};

// A strict JSON array whose elements are read by child readers of type R (R::take() gives a T).
template <typename R, typename T>
class ListReader : public ValueReader {
 public:
  Step feed(const SaxEvent& ev) override {
    if (!started_) {
      if (ev.type != SaxEvent::Type::kStartArray) return invalid_type(ev, "a sequence");
      started_ = true;
      return Step::more();
    }
    if (ev.type == SaxEvent::Type::kEndArray) return Step::done();
    return Step::push(std::make_unique<R>());
  }
  Step child_done(ValueReader& child) override {
    items_.push_back(static_cast<R&>(child).take());
    return Step::more();
  }
  std::vector<T> take() { return std::move(items_); }

 private:
  bool started_ = false;
  std::vector<T> items_;
};

// A strict JSON array of scalars, each read by `read`.
template <typename T, Step (*read)(const SaxEvent&, T&)>
class ScalarListReader : public ValueReader {
 public:
  Step feed(const SaxEvent& ev) override {
    if (!started_) {
      if (ev.type != SaxEvent::Type::kStartArray) return invalid_type(ev, "a sequence");
      started_ = true;
      return Step::more();
    }
    if (ev.type == SaxEvent::Type::kEndArray) return Step::done();
    T item{};
    Step s = read(ev, item);
    if (s.kind == Step::Kind::kMore) items_.push_back(std::move(item));
    return s;
  }
  std::vector<T> take() { return std::move(items_); }

 private:
  bool started_ = false;
  std::vector<T> items_;
};

// Reads the whole text (trailing JSON blanks allowed, nothing else) with a new R and returns
// what R::take() gives, or the error with its position.
template <typename R>
auto read_record(std::string_view text, const ReadOptions& options)
    -> std::expected<decltype(std::declval<R&>().take()), JsonError> {
  R reader;
  auto ok = internal::run_reader(text, reader, options);
  if (!ok) return std::unexpected(ok.error());
  return reader.take();
}
template <typename R>
auto read_record(std::string_view text, std::size_t max_depth = kJsonMaxDepth) {
  return read_record<R>(text, ReadOptions{.max_depth = max_depth});
}

}  // namespace zv::models
