// The streaming machinery under parse_json and the record readers. Code outside models/ reaches it
// through models/record_reader.h.
//
// The JSON text is read in one pass of nlohmann's SAX parser. Its events go to a stack of value
// readers: the reader on top gets each event and may hand a nested value to a child reader, which
// gets the same event and is popped when its value is complete. Errors carry the position where
// reading stopped. Nesting deeper than the reader's depth limit (kJsonMaxDepth unless the caller
// gives another) is refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "models/json.h"

namespace zv::models::internal {

// The wording of errors: syntax errors in the parser's own words ("syntax error while parsing
// value - unexpected end of input; expected ..."), or in the short texts of the stored documents'
// readers ("EOF while parsing a list", "expected `,` or `]`", "trailing comma", "key must be a
// string", "expected value", "trailing characters", ...) at the first byte of the token at fault.
// The short form also refuses a byte order mark, which the parser would pass over, and shows a
// string found where something else was expected with debug escapes (platform::debug_quote)
// instead of JSON ones.
enum class ErrorTexts { kParser, kShort };

struct SaxEvent {
  enum class Type {
    kNull,
    kBool,
    kUnsigned,
    kInteger,
    kFloat,
    kString,
    kStartObject,
    kKey,
    kEndObject,
    kStartArray,
    kEndArray
  };
  Type type = Type::kNull;
  bool boolean = false;
  uint64_t unsigned_value = 0;
  int64_t integer_value = 0;
  double float_value = 0;
  std::string* text = nullptr;             // string value or key; a reader may move from it
  ErrorTexts texts = ErrorTexts::kParser;  // how describe() shows a string

  bool is_scalar() const {
    return type != Type::kStartObject && type != Type::kStartArray && type != Type::kKey &&
           type != Type::kEndObject && type != Type::kEndArray;
  }
  // The scalar as a JSON value.
  Json scalar_value() const;
};

// What was found, for "invalid type" and "invalid value" texts: null, boolean `true`,
// integer `5`, floating point `1.5`, string "a", map, sequence.
std::string describe(const SaxEvent& ev);
std::string describe(const Json& value);

class ValueReader;

struct Step {
  enum class Kind { kMore, kDone, kChild, kError };
  Kind kind = Kind::kMore;
  std::unique_ptr<ValueReader> child;
  std::string error;

  static Step more() { return Step{}; }
  static Step done() { return Step{Kind::kDone, nullptr, {}}; }
  static Step push(std::unique_ptr<ValueReader> c) { return Step{Kind::kChild, std::move(c), {}}; }
  static Step fail(std::string message) { return Step{Kind::kError, nullptr, std::move(message)}; }
};

// Reads exactly one JSON value from the events it is fed.
class ValueReader {
 public:
  virtual ~ValueReader() = default;
  // One event of this reader's value (the first one included). kDone once the value is complete;
  // kChild hands the current event, and the rest of that nested value, to a new child.
  virtual Step feed(const SaxEvent& ev) = 0;
  // A child this reader pushed has completed its value.
  virtual Step child_done(ValueReader& child) {
    (void)child;
    return Step::more();
  }
  // True for the lenient event list (its element syntax errors are reported on their own).
  virtual bool is_lenient_list() const { return false; }
  // False for a reader that keeps nothing of what it reads.
  virtual bool builds_values() const { return true; }
};

// Skips one value of any kind.
class SkipReader : public ValueReader {
 public:
  Step feed(const SaxEvent& ev) override;
  bool builds_values() const override { return false; }

 private:
  int depth_ = 0;
};

// Builds one value of any kind; a repeated key keeps its last value.
class DomReader : public ValueReader {
 public:
  Step feed(const SaxEvent& ev) override;
  Json take() { return std::move(root_); }

 private:
  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
};

struct ReadOptions {
  // Arrays and objects nested more than this many levels fail with "recursion limit exceeded".
  std::size_t max_depth = kJsonMaxDepth;
  // When false, a value a reader skips (an unknown key's) may nest deeper than max_depth: the
  // parser holds one bit per level, and nothing of it is kept.
  bool limit_skipped = true;
  ErrorTexts texts = ErrorTexts::kParser;
};

// Reads the whole text with `root`; on success `root` holds the result. When the text is no
// valid JSON inside a lenient list, the discarded-event line is written before the read fails.
std::expected<void, JsonError> run_reader(std::string_view text, ValueReader& root,
                                          const ReadOptions& options);
inline std::expected<void, JsonError> run_reader(std::string_view text, ValueReader& root,
                                                 std::size_t max_depth = kJsonMaxDepth) {
  return run_reader(text, root, ReadOptions{.max_depth = max_depth});
}

// Feeds the events of an already read value to `root` (objects in ascending key order). Errors
// have no position.
std::expected<void, JsonError> run_reader_on_value(const Json& value, ValueReader& root);

// Writes the discarded-event line for a lenient list element that is not valid JSON.
void report_discarded_event(const std::string& error_text);
void set_discarded_stream(std::FILE* stream);

}  // namespace zv::models::internal
