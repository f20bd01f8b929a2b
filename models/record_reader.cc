/*
 * Turns parser events into typed fields, each call answering with a Step: go on, done, fail with a
 * text, or push a child reader for a nested value. RecordReader::feed first settles which field is
 * current, then value() hands the event to the subclass's read_field or skips it. When a pushed
 * child has finished, child_done passes it to field_done for that same field. The scalar field
 * readers leave their output untouched when they fail.
 */
#include "models/record_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace zv::models {

using Type = SaxEvent::Type;

Step invalid_type(const SaxEvent& ev, std::string_view expected) {
  return Step::fail(fmt::format("invalid type: {}, expected {}", internal::describe(ev), expected));
}

Step invalid_length(size_t length, std::string_view expected) {
  return Step::fail(fmt::format("invalid length {}, expected {}", length, expected));
}

Step missing_field(std::string_view name) {
  return Step::fail(fmt::format("missing field `{}`", name));
}

Step read_text_field(const SaxEvent& ev, std::string& out) {
  return read_text_field(ev, out, "a string");
}

Step read_text_field(const SaxEvent& ev, std::string& out, std::string_view expected) {
  if (ev.type != Type::kString) return invalid_type(ev, expected);
  // The event is const but reaches its text through a pointer, so the string is moved out and must
  // not be read from this event again.
  out = std::move(*ev.text);
  return Step::more();
}

Step read_optional_text_field(const SaxEvent& ev, std::optional<std::string>& out) {
  if (ev.type == Type::kNull) {
    out.reset();
    return Step::more();
  }
  if (ev.type != Type::kString) return invalid_type(ev, "a string");
  out = std::move(*ev.text);
  return Step::more();
}

Step read_bool_field(const SaxEvent& ev, bool& out) {
  if (ev.type != Type::kBool) return invalid_type(ev, "a boolean");
  out = ev.boolean;
  return Step::more();
}

Step read_datetime_field(const SaxEvent& ev, DateTime& out) {
  if (ev.type != Type::kString) {
    return invalid_type(ev, "an RFC 3339 formatted date and time string");
  }
  auto t = datetime_parse_relaxed(*ev.text);
  if (!t) return Step::fail(std::string(t.error().text()));
  out = *t;
  return Step::more();
}

Step read_optional_datetime_field(const SaxEvent& ev, std::optional<DateTime>& out) {
  if (ev.type == Type::kNull) {
    out.reset();
    return Step::more();
  }
  // Reads into a local first, so out gets a value only once the text has parsed; a failure leaves
  // what it held before.
  DateTime t;
  Step s = read_datetime_field(ev, t);
  if (s.kind == Step::Kind::kMore) out = t;
  return s;
}

Step read_duration_field(const SaxEvent& ev, Duration& out) {
  switch (ev.type) {
    case Type::kUnsigned:
      // All three number kinds go through double, so whole seconds above 2^53 may be rounded.
      out = duration_from_seconds(static_cast<double>(ev.unsigned_value));
      return Step::more();
    case Type::kInteger:
      out = duration_from_seconds(static_cast<double>(ev.integer_value));
      return Step::more();
    case Type::kFloat:
      out = duration_from_seconds(ev.float_value);
      return Step::more();
    default:
      return invalid_type(ev, "f64");
  }
}

Step read_id_field(const SaxEvent& ev, std::optional<int64_t>& out) {
  if (ev.type == Type::kNull) {
    out.reset();
    return Step::more();
  }
  int64_t value = 0;
  Step s = read_i64_field(ev, value);
  if (s.kind == Step::Kind::kMore) out = value;
  return s;
}

Step read_i64_field(const SaxEvent& ev, int64_t& out) {
  switch (ev.type) {
    case Type::kUnsigned:
      // Without this check the cast would wrap: 9223372036854775808 is one above the largest
      // int64_t and would turn into a negative number.
      if (ev.unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Step::fail(fmt::format("invalid value: {}, expected i64", internal::describe(ev)));
      }
      out = static_cast<int64_t>(ev.unsigned_value);
      return Step::more();
    case Type::kInteger:
      out = ev.integer_value;
      return Step::more();
    default:
      return invalid_type(ev, "i64");
  }
}

Step start_map_field(const SaxEvent& ev) {
  if (ev.type != Type::kStartObject) return invalid_type(ev, "a map");
  // Only the opening event is checked here; the DomReader child takes the whole object, nested
  // values included.
  return Step::push(std::make_unique<DomReader>());
}

Step RecordReader::feed(const SaxEvent& ev) {
  switch (state_) {
    case State::kStart:
      if (ev.type == Type::kStartObject) {
        state_ = State::kKey;
        return Step::more();
      }
      if (ev.type == Type::kStartArray) {
        state_ = State::kElement;
        return Step::more();
      }
      return invalid_type(ev, expecting_);
    case State::kKey: {
      // Between members the parser can send only a key or the end of the object, which is why the
      // text is read below without a check of the type.
      if (ev.type == Type::kEndObject) return finish(std::nullopt);
      auto it = std::find(fields_.begin(), fields_.end(), *ev.text);
      if (it == fields_.end()) {
        // Unknown keys are not remembered, so a repeated unknown key passes while a repeated known
        // one fails.
        current_ = kNone;
      } else {
        current_ = static_cast<size_t>(it - fields_.begin());
        // Checked at the key, before its value is read, so the error position is that of the
        // second key.
        if (seen_[current_]) return Step::fail(fmt::format("duplicate field `{}`", *ev.text));
        seen_[current_] = true;
      }
      state_ = State::kValue;
      return Step::more();
    }
    case State::kValue:
      // Set before value() runs, because that call may push a child which takes the following
      // events. The next event to reach this reader is then a key or the end of the object.
      state_ = State::kKey;
      return value(ev);
    case State::kElement:
      if (ev.type == Type::kEndArray) {
        // Reached with surplus elements only under kInvalidLength. With two fields, ["a",true,1]
        // is read to its end, count_ is 3 and the record fails. Arrays that are too short are left
        // to finish().
        if (count_ > fields_.size()) {
          return invalid_length(count_, "fewer elements in array");
        }
        return finish(count_);
      }
      if (count_ == fields_.size() && extra_ == ExtraElements::kTrailingCharacters) {
        return Step::fail("trailing characters");
      }
      // Elements past the last field get kNone: they are skipped like unknown keys but still
      // counted.
      current_ = count_ < fields_.size() ? count_ : kNone;
      if (current_ != kNone) seen_[current_] = true;
      ++count_;
      return value(ev);
  }
  return Step::more();
}

Step RecordReader::child_done(ValueReader& child) {
  // current_ is still the field that pushed the child, as this reader gets no events while the
  // child runs. With kNone the child was a SkipReader, which has nothing to hand over.
  if (current_ != kNone) field_done(current_, child);
  return Step::more();
}

Step RecordReader::value(const SaxEvent& ev) {
  if (current_ == kNone) {
    // A scalar is a single event and is used up by ignoring it; an array or object needs a child
    // to swallow everything up to its matching end.
    if (ev.is_scalar()) return Step::more();
    return Step::push(std::make_unique<SkipReader>());
  }
  return read_field(current_, ev);
}

Step UnitVariantReader::feed(const SaxEvent& ev) {
  switch (state_) {
    case State::kStart:
      if (ev.type == Type::kString) {
        Step s = name(*ev.text);
        // name() answers a match with kMore, which suits the object form; a plain string is
        // already complete, so that becomes done.
        return s.kind == Step::Kind::kMore ? Step::done() : std::move(s);
      }
      if (ev.type != Type::kStartObject) return invalid_type(ev, expecting_);
      state_ = State::kName;
      return Step::more();
    case State::kName:
      // An empty object ends up here, since its end arrives where the name should be.
      if (ev.type != Type::kKey) {
        return Step::fail(fmt::format("expected a variant name, {}", expected_));
      }
      state_ = State::kValue;
      return name(*ev.text);
    case State::kValue:
      if (ev.type != Type::kNull) return invalid_type(ev, "unit variant");
      state_ = State::kEnd;
      return Step::more();
    case State::kEnd:
      // A second key fails here, whatever its name.
      if (ev.type != Type::kEndObject) return Step::fail("expected `}` after the variant");
      return Step::done();
  }
  return Step::more();
}

Step UnitVariantReader::name(const std::string& text) {
  auto it = std::find(names_.begin(), names_.end(), text);
  if (it == names_.end()) {
    return Step::fail(fmt::format("unknown variant `{}`, expected {}", text, expected_));
  }
  // The position in names_ is the result that take() returns, so reordering the names changes what
  // callers get.
  index_ = static_cast<size_t>(it - names_.begin());
  return Step::more();
}

}  // namespace zv::models
