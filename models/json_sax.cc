#include "models/json_sax.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace zv::models::internal {
namespace {

using Type = SaxEvent::Type;

std::atomic<std::FILE*> g_discarded_stream{nullptr};

// An input iterator that lets the driver see how many bytes the parser has consumed.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char** shared) : p_(p), shared_(shared) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (shared_) *shared_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  const char** shared_ = nullptr;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The last byte before `offset` that is no JSON blank, or 0 when there is none.
char previous_token_byte(std::string_view text, size_t offset) {
  while (offset > 0) {
    char c = text[--offset];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
  }
  return 0;
}

size_t skip_blanks(std::string_view text, size_t offset) {
  while (offset < text.size() && (text[offset] == ' ' || text[offset] == '\t' ||
                                  text[offset] == '\n' || text[offset] == '\r')) {
    ++offset;
  }
  return offset;
}

// A syntax error of the parser in the short wording, with the offset its position names: the
// end of the text for a text that ends too early, the byte after the first one of an unexpected
// token, and the byte after the one the lexer stopped at. `last_end` is where the token of the
// last event ended: the token at fault follows it, after at most one separator.
std::pair<std::string, size_t> short_syntax_error(std::string_view text, std::string_view what,
                                                  size_t position, size_t last_end) {
  const bool at_end = position > text.size();
  const size_t end = std::min(position, text.size());
  size_t token_start = skip_blanks(text, last_end);
  if (token_start + 1 < end && (text[token_start] == ',' || text[token_start] == ':')) {
    token_start = skip_blanks(text, token_start + 1);
  }
  // "[json.exception.parse_error.101] parse error at line L, column C: syntax error while parsing
  // CONTEXT - PROBLEM[; last read: '...'][; expected WHAT]"
  if (what.find("number overflow") != std::string_view::npos) return {"number out of range", end};
  const size_t during = what.find("while parsing ");
  const size_t dash = what.find(" - ", during);
  if (during == std::string_view::npos || dash == std::string_view::npos) {
    return {std::string(what), end};
  }
  const std::string_view context = what.substr(during + 14, dash - during - 14);
  const std::string_view problem = what.substr(dash + 3);
  const bool in_object = context.starts_with("object");
  if (problem.ends_with("; expected end of input")) return {"trailing characters", token_start + 1};
  if (problem.starts_with("unexpected end of input")) {
    if (in_object) return {"EOF while parsing an object", text.size()};
    if (context == "array" || previous_token_byte(text, text.size()) == '[') {
      return {"EOF while parsing a list", text.size()};
    }
    return {"EOF while parsing a value", text.size()};
  }
  if (problem.starts_with("unexpected ")) {
    const char before = previous_token_byte(text, token_start);
    const char found = token_start < text.size() ? text[token_start] : 0;
    std::string message;
    if (context == "array") {
      message = "expected `,` or `]`";
    } else if (context == "object") {
      message = "expected `,` or `}`";
    } else if (context == "object separator") {
      message = "expected `:`";
    } else if (context == "object key") {
      message = found == '}' && before == ',' ? "trailing comma" : "key must be a string";
    } else {
      message = found == ']' && before == ',' ? "trailing comma" : "expected value";
    }
    return {message, token_start + 1};
  }
  // The lexer stopped inside a token, at the byte it read last.
  auto lexer = [&](std::string_view inside, std::string_view message) {
    return std::pair<std::string, size_t>(at_end ? std::string(inside) : std::string(message), end);
  };
  if (problem.starts_with("invalid string: missing closing quote")) {
    return {"EOF while parsing a string", text.size()};
  }
  if (problem.starts_with("invalid string: control character")) {
    return {"control character (\\u0000-\\u001F) found while parsing a string", end};
  }
  if (problem.starts_with("invalid string: forbidden character after backslash") ||
      problem.starts_with("invalid string: '\\u' must be followed by 4 hex digits")) {
    return lexer("EOF while parsing a string", "invalid escape");
  }
  if (problem.starts_with("invalid string: surrogate U+D800..U+DBFF")) {
    // A leading surrogate followed by another escape that is no trailing one, or by no escape.
    const bool escape_follows =
        end >= 12 && text[end - 12] == '\\' && text[end - 6] == '\\' && text[end - 5] == 'u';
    return lexer("EOF while parsing a string", escape_follows
                                                   ? "lone leading surrogate in hex escape"
                                                   : "unexpected end of hex escape");
  }
  if (problem.starts_with("invalid string: surrogate U+DC00..U+DFFF")) {
    return {"lone leading surrogate in hex escape", end};
  }
  if (problem.starts_with("invalid string: ill-formed UTF-8 byte")) {
    return lexer("EOF while parsing a string", "invalid UTF-8 in string");
  }
  if (problem.starts_with("invalid number"))
    return lexer("EOF while parsing a value", "invalid number");
  if (problem.starts_with("invalid BOM")) return {"expected value", 1};
  return lexer("EOF while parsing a value", "expected value");
}

// Feeds events to the reader stack and turns failures into positioned errors.
class Driver {
 public:
  Driver(std::string_view text, ValueReader& root, bool positions, const ReadOptions& options)
      : text_(text),
        consumed_(text.data()),
        positions_(positions),
        max_depth_(options.max_depth),
        limit_skipped_(options.limit_skipped),
        texts_(options.texts),
        budgeted_(positions && root.builds_values()) {
    stack_.push_back(&root);
  }

  // The memory a value of the event takes once built, roughly: a value slot in its array, a
  // member node with its key in its object, and the characters of a string.
  static size_t value_cost(const SaxEvent& ev) {
    switch (ev.type) {
      case Type::kKey:
        return 80 + ev.text->size();
      case Type::kString:
        return 48 + ev.text->size();
      case Type::kStartObject:
      case Type::kStartArray:
        return 48;
      case Type::kEndObject:
      case Type::kEndArray:
        return 0;
      default:
        return 32;
    }
  }

  const char** consumed_slot() { return &consumed_; }
  const std::optional<JsonError>& error() const { return error_; }
  bool finished() const { return stack_.empty(); }

  bool feed(SaxEvent ev) {
    ev.texts = texts_;
    if (stack_.empty()) return fail("trailing value");
    if (budgeted_ && (cost_ += value_cost(ev)) > kJsonMemoryBudget) {
      fail(fmt::format("the values would take more than the {} MiB a JSON text may take in memory",
                       kJsonMemoryBudget >> 20));
      error_->too_large = true;
      return false;
    }
    const bool opens = ev.type == Type::kStartObject || ev.type == Type::kStartArray;
    if (opens) {
      if (++depth_ > max_depth_ && limit_skipped_) return too_deep();
    } else if (ev.type == Type::kEndObject || ev.type == Type::kEndArray) {
      --depth_;
    }
    is_number_ = ev.type == Type::kUnsigned || ev.type == Type::kInteger || ev.type == Type::kFloat;
    last_event_end_ = read_offset();
    Step step = stack_.back()->feed(ev);
    while (true) {
      switch (step.kind) {
        case Step::Kind::kMore:
          // Without a limit on skipped values, only a level some reader keeps counts.
          if (opens && depth_ > max_depth_ && stack_.back()->builds_values()) return too_deep();
          return true;
        case Step::Kind::kError:
          return fail(step.error);
        case Step::Kind::kChild: {
          ValueReader* child = step.child.get();
          owned_.push_back(std::move(step.child));
          stack_.push_back(child);
          step = child->feed(ev);
          break;
        }
        case Step::Kind::kDone: {
          ValueReader* done = stack_.back();
          stack_.pop_back();
          if (stack_.empty()) return true;
          step = stack_.back()->child_done(*done);
          if (!owned_.empty() && owned_.back().get() == done) owned_.pop_back();
          break;
        }
      }
    }
  }

  bool too_deep() {
    fail("recursion limit exceeded");
    report_if_lenient();
    return false;
  }

  bool fail(const std::string& message) {
    JsonError e;
    e.description = message;
    if (positions_) {
      set_position(e, read_offset());
    }
    error_ = std::move(e);
    return false;
  }

  // `position` is the parser's count of bytes read (one more once it has read the end of the
  // text).
  void syntax_error(std::size_t position, const nlohmann::detail::exception& ex) {
    if (texts_ == ErrorTexts::kShort) {
      auto [message, offset] = short_syntax_error(text_, ex.what(), position, last_event_end_);
      JsonError e;
      e.description = std::move(message);
      set_position(e, offset);
      error_ = std::move(e);
      report_if_lenient();
      return;
    }
    // nlohmann: "[json.exception.parse_error.101] parse error at line L, column C: MESSAGE".
    // Its position counts the end of the text as one more character; ours counts the bytes read,
    // like every other error, so a text that ends too early is told at its last byte.
    std::string what = ex.what();
    JsonError e;
    size_t at = what.find(" at line ");
    size_t colon = what.find(": ", at == std::string::npos ? 0 : at);
    if (at != std::string::npos && colon != std::string::npos) {
      e.description = what.substr(colon + 2);
      // The echo of the bad token can be long and unprintable; the position says enough.
      size_t echo = e.description.find("; last read: '");
      if (echo != std::string::npos) {
        size_t expected = e.description.find("'; expected ", echo);
        e.description.erase(
            echo, expected == std::string::npos ? std::string::npos : expected + 1 - echo);
      }
    } else {
      size_t bracket = what.find("] ");
      e.description = bracket == std::string::npos ? what : what.substr(bracket + 2);
    }
    size_t offset = static_cast<size_t>(consumed_ - text_.data());
    // A number that does not fit is told after the character that ended it was read.
    if (e.description.starts_with("number overflow") && offset > 0 &&
        !is_number_char(text_[offset - 1])) {
      --offset;
    }
    set_position(e, offset);
    error_ = std::move(e);
    report_if_lenient();
  }

  // The text is no valid JSON inside an element of a lenient list: that element is reported.
  void report_if_lenient() {
    for (ValueReader* r : stack_) {
      if (r->is_lenient_list()) {
        report_discarded_event(error_->text());
        break;
      }
    }
  }

 private:
  void set_position(JsonError& e, size_t offset) {
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    e.line = line;
    e.column = offset - line_start;
    e.has_position = true;
  }

  // The bytes read up to the end of the last event's token. The parser reads one byte past a
  // number to find its end: that byte is not counted (at the end of the text, when it is no byte
  // a number can hold, it was no part of the number).
  size_t read_offset() const {
    size_t offset = static_cast<size_t>(consumed_ - text_.data());
    if (is_number_ && offset > 0 && (offset < text_.size() || !is_number_char(text_[offset - 1]))) {
      --offset;
    }
    return offset;
  }

  std::string_view text_;
  const char* consumed_;
  size_t last_event_end_ = 0;
  bool positions_;
  std::size_t max_depth_;
  bool limit_skipped_;
  ErrorTexts texts_;
  // Outside text read into values is held to kJsonMemoryBudget.
  bool budgeted_;
  size_t cost_ = 0;
  bool is_number_ = false;
  std::size_t depth_ = 0;
  std::vector<ValueReader*> stack_;
  std::vector<std::unique_ptr<ValueReader>> owned_;
  std::optional<JsonError> error_;
};

// nlohmann's SAX interface over the driver.
class SaxAdapter {
 public:
  explicit SaxAdapter(Driver& d) : d_(d) {}
  bool null() { return d_.feed(SaxEvent{Type::kNull}); }
  bool boolean(bool v) {
    SaxEvent ev{Type::kBool};
    ev.boolean = v;
    return d_.feed(ev);
  }
  bool number_integer(int64_t v) {
    SaxEvent ev{Type::kInteger};
    ev.integer_value = v;
    return d_.feed(ev);
  }
  bool number_unsigned(uint64_t v) {
    SaxEvent ev{Type::kUnsigned};
    ev.unsigned_value = v;
    return d_.feed(ev);
  }
  bool number_float(double v, const std::string&) {
    SaxEvent ev{Type::kFloat};
    ev.float_value = v;
    return d_.feed(ev);
  }
  bool string(std::string& v) {
    SaxEvent ev{Type::kString};
    ev.text = &v;
    return d_.feed(ev);
  }
  bool binary(nlohmann::json::binary_t&) { return d_.fail("unexpected binary value"); }
  bool start_object(std::size_t) { return d_.feed(SaxEvent{Type::kStartObject}); }
  bool key(std::string& v) {
    SaxEvent ev{Type::kKey};
    ev.text = &v;
    return d_.feed(ev);
  }
  bool end_object() { return d_.feed(SaxEvent{Type::kEndObject}); }
  bool start_array(std::size_t) { return d_.feed(SaxEvent{Type::kStartArray}); }
  bool end_array() { return d_.feed(SaxEvent{Type::kEndArray}); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    d_.syntax_error(position, ex);
    return false;
  }

 private:
  Driver& d_;
};

// Walks a value as SAX events, objects in ascending key order.
bool walk(const Json& v, Driver& d) {
  switch (v.type()) {
    case Json::value_t::null:
      return d.feed(SaxEvent{Type::kNull});
    case Json::value_t::boolean: {
      SaxEvent ev{Type::kBool};
      ev.boolean = v.get<bool>();
      return d.feed(ev);
    }
    case Json::value_t::number_unsigned: {
      SaxEvent ev{Type::kUnsigned};
      ev.unsigned_value = v.get<uint64_t>();
      return d.feed(ev);
    }
    case Json::value_t::number_integer: {
      int64_t i = v.get<int64_t>();
      SaxEvent ev{i < 0 ? Type::kInteger : Type::kUnsigned};
      ev.integer_value = i;
      ev.unsigned_value = static_cast<uint64_t>(i);
      return d.feed(ev);
    }
    case Json::value_t::number_float: {
      SaxEvent ev{Type::kFloat};
      ev.float_value = v.get<double>();
      return d.feed(ev);
    }
    case Json::value_t::string: {
      std::string s = v.get<std::string>();
      SaxEvent ev{Type::kString};
      ev.text = &s;
      return d.feed(ev);
    }
    case Json::value_t::array:
      if (!d.feed(SaxEvent{Type::kStartArray})) return false;
      for (const Json& e : v) {
        if (!walk(e, d)) return false;
      }
      return d.feed(SaxEvent{Type::kEndArray});
    case Json::value_t::object:
      if (!d.feed(SaxEvent{Type::kStartObject})) return false;
      for (const auto& [k, member] : v.get_ref<const Json::object_t&>()) {
        std::string key = k;
        SaxEvent ev{Type::kKey};
        ev.text = &key;
        if (!d.feed(ev)) return false;
        if (!walk(member, d)) return false;
      }
      return d.feed(SaxEvent{Type::kEndObject});
  }
  return false;
}

}  // namespace

Json SaxEvent::scalar_value() const {
  switch (type) {
    case Type::kBool:
      return Json(boolean);
    case Type::kUnsigned:
      return Json(unsigned_value);
    case Type::kInteger:
      return Json(integer_value);
    case Type::kFloat:
      return Json(float_value);
    case Type::kString:
      return Json(*text);
    default:
      return Json(nullptr);
  }
}

std::string describe(const SaxEvent& ev) {
  switch (ev.type) {
    case Type::kNull:
      return "null";
    case Type::kBool:
      return ev.boolean ? "boolean `true`" : "boolean `false`";
    case Type::kUnsigned:
      return fmt::format("integer `{}`", ev.unsigned_value);
    case Type::kInteger:
      return fmt::format("integer `{}`", ev.integer_value);
    case Type::kFloat:
      return fmt::format("floating point `{}`", json_float_text(ev.float_value));
    case Type::kString: {
      if (ev.texts == ErrorTexts::kShort) return "string " + platform::debug_quote(*ev.text);
      std::string out = "string ";
      write_json_string(out, *ev.text);
      return out;
    }
    case Type::kStartObject:
    case Type::kKey:
    case Type::kEndObject:
      return "map";
    case Type::kStartArray:
    case Type::kEndArray:
      return "sequence";
  }
  return "null";
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", json_float_text(value.get<double>()));
    case Json::value_t::string: {
      std::string out = "string ";
      write_json_string(out, value.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "null";
  }
}

Step SkipReader::feed(const SaxEvent& ev) {
  if (ev.type == Type::kStartObject || ev.type == Type::kStartArray) {
    ++depth_;
  } else if (ev.type == Type::kEndObject || ev.type == Type::kEndArray) {
    --depth_;
  }
  return depth_ == 0 && ev.type != Type::kKey ? Step::done() : Step::more();
}

Step DomReader::feed(const SaxEvent& ev) {
  if (ev.type == Type::kKey) {
    key_ = std::move(*ev.text);
    return Step::more();
  }
  if (ev.type == Type::kEndObject || ev.type == Type::kEndArray) {
    if (ev.type == Type::kEndObject) stack_.back()->get_ref<Json::object_t&>().finish();
    stack_.pop_back();
    return stack_.empty() ? Step::done() : Step::more();
  }
  Json value;
  if (ev.type == Type::kStartObject) {
    value = Json::object();
  } else if (ev.type == Type::kStartArray) {
    value = Json::array();
  } else if (ev.type == Type::kString) {
    value = Json(std::move(*ev.text));
  } else {
    value = ev.scalar_value();
  }
  Json* slot;
  if (stack_.empty()) {
    root_ = std::move(value);
    slot = &root_;
  } else if (stack_.back()->is_array()) {
    auto& arr = stack_.back()->get_ref<Json::array_t&>();
    arr.push_back(std::move(value));
    slot = &arr.back();
  } else {
    // Members are put in key order when the object ends; a repeated key keeps its last value.
    slot = &stack_.back()->get_ref<Json::object_t&>().append(std::move(key_), std::move(value));
  }
  if (ev.type == Type::kStartObject || ev.type == Type::kStartArray) {
    stack_.push_back(slot);
    return Step::more();
  }
  return stack_.empty() ? Step::done() : Step::more();
}

std::expected<void, JsonError> run_reader(std::string_view text, ValueReader& root,
                                          const ReadOptions& options) {
  if (options.texts == ErrorTexts::kShort && text.starts_with('\xEF')) {
    JsonError e;
    e.description = "expected value";
    e.line = 1;
    e.column = 1;
    e.has_position = true;
    return std::unexpected(std::move(e));
  }
  Driver driver(text, root, true, options);
  SaxAdapter sax(driver);
  CountingIterator first(text.data(), driver.consumed_slot());
  CountingIterator last(text.data() + text.size(), nullptr);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(first, last, &sax, nlohmann::detail::input_format_t::json,
                                   true);
  } catch (const std::exception& ex) {
    JsonError e;
    e.description = ex.what();
    return std::unexpected(std::move(e));
  }
  if (!ok || !driver.finished()) {
    if (driver.error()) return std::unexpected(*driver.error());
    JsonError e;
    e.description = "EOF while parsing a value";
    return std::unexpected(std::move(e));
  }
  return {};
}

std::expected<void, JsonError> run_reader_on_value(const Json& value, ValueReader& root) {
  Driver driver({}, root, false, ReadOptions{});
  if (!walk(value, driver) || !driver.finished()) {
    if (driver.error()) return std::unexpected(*driver.error());
    JsonError e;
    e.description = "incomplete value";
    return std::unexpected(std::move(e));
  }
  return {};
}

void report_discarded_event(const std::string& error_text) {
  std::FILE* out = g_discarded_stream.load();
  if (out == nullptr) out = stderr;
  std::fprintf(out, "Failed to parse event because '%s', the event will be discarded\n",
               error_text.c_str());
  std::fflush(out);
}

void set_discarded_stream(std::FILE* stream) { g_discarded_stream.store(stream); }

}  // namespace zv::models::internal
