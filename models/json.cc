/*
 * Parses, compares and writes JSON values under one set of number rules: integers and floats are
 * separate classes, and writing keeps them apart. Parsing tries a fast reader first and falls back
 * to a full one that can explain a failure. Writing is done by functions that append to a caller's
 * string, with write_json calling the string and float writers for the leaves; the functions
 * returning a string are thin wrappers around them.
 */
#include "models/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "models/json_fast_reader.h"
#include "models/json_sax.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace zv::models {

std::string JsonError::text() const {
  if (!has_position) return description;
  return fmt::format("{} at line {} column {}", description, line, column);
}

JsonNumberClass json_number_class(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return JsonNumberClass::kNonNegativeInteger;
    case Json::value_t::number_integer:
      // The library's signed type can also hold non-negative values, so the sign decides the class
      // and not the storage type.
      return value.get<int64_t>() < 0 ? JsonNumberClass::kNegativeInteger
                                      : JsonNumberClass::kNonNegativeInteger;
    case Json::value_t::number_float:
      return JsonNumberClass::kFloat;
    default:
      return JsonNumberClass::kNotNumber;
  }
}

bool json_equals(const Json& a, const Json& b) {
  // Numbers are compared by class before value: a signed 5 equals an unsigned 5, but 1 does not
  // equal 1.0. If only one side is a number the classes differ, which gives false.
  if (a.is_number() || b.is_number()) {
    JsonNumberClass ca = json_number_class(a);
    if (ca != json_number_class(b)) return false;
    switch (ca) {
      case JsonNumberClass::kNonNegativeInteger:
        return a.get<uint64_t>() == b.get<uint64_t>();
      case JsonNumberClass::kNegativeInteger:
        return a.get<int64_t>() == b.get<int64_t>();
      case JsonNumberClass::kFloat:
        // Ordinary double comparison: 0.0 equals -0.0, and NaN equals nothing, not even itself.
        return a.get<double>() == b.get<double>();
      case JsonNumberClass::kNotNumber:
        return false;
    }
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case Json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!json_equals(x[i], y[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      if (x.size() != y.size()) return false;
      // Both maps are sorted by key, so stepping through them side by side pairs equal keys. The
      // size check above keeps j within its map.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !json_equals(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

std::expected<Json, JsonError> parse_json(std::string_view text) {
  // The fast reader takes what it can; the full reader reads the rest again to tell the error.
  if (Json value; internal::fast_parse_json(text, value)) return value;
  internal::DomReader reader;
  auto ok = internal::run_reader(text, reader);
  if (!ok) return std::unexpected(ok.error());
  return reader.take();
}

bool json_is_canonical(std::string_view text) { return internal::fast_is_canonical_json(text); }

std::optional<JsonError> json_syntax_error(std::string_view text) {
  // Only the outcome of the run matters here, so no value is taken from the reader.
  internal::SkipReader reader;
  auto ok = internal::run_reader(text, reader);
  if (ok) return std::nullopt;
  return ok.error();
}

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // A run of printable ASCII other than the quote and the backslash is copied as it stands.
    size_t run = i;
    while (run < text.size()) {
      unsigned char b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      if (i == text.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (auto escape = platform::short_escape(c); !escape.empty()) {
        out += escape;
      } else if (c < 0x20) {
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    // Copy a well-formed UTF-8 sequence; anything else becomes U+FFFD so the output stays valid.
    if (auto cp = platform::decode_utf8(text, i)) {
      out.append(text.substr(i, cp->length));
      i += cp->length;
    } else {
      // Only one byte is skipped, so reading resumes at the very next one: the bytes FF FE
      // followed by "a" give two replacement characters and then "a".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out.push_back('"');
}

std::string json_string_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  write_json_string(out, text);
  return out;
}

void write_json_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest digits that read back exactly, laid out by their decimal exponent.
  char buf[64];
  // The scientific form has one digit before the point, so 1234.5 comes as 1.2345e+03. Below it is
  // taken apart into the digits 12345 and the exponent 3. The shortest form of a double has at
  // most 17 digits, well within both buffers.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  const char* e = std::find(p, end, 'e');
  char digits[32];
  size_t count = 0;
  for (const char* q = p; q < e; ++q) {
    if (*q != '.') digits[count++] = *q;
  }
  const char* exp_text = e + 1;
  // std::from_chars does not accept a leading plus; left in place it would make the call fail and
  // exp stay 0.
  if (exp_text < end && *exp_text == '+') ++exp_text;
  int exp = 0;
  std::from_chars(exp_text, end, exp);
  std::string_view all(digits, count);
  // Exponents from -4 to 15 are written without an exponent. For 0.0001 the exponent is -4, so
  // three zeros go between "0." and the digit 1; 0.00001 is already written as 1e-5.
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += all;
    } else {
      size_t int_len = static_cast<size_t>(exp) + 1;
      // Fewer digits than integer places are filled up with zeros: 1500 has the digits 15 and four
      // places, giving 1500.0. The ".0" makes the number read back as a float. With 12345 and four
      // places the point falls inside the digits, giving 1234.5.
      if (count <= int_len) {
        out += all;
        out.append(int_len - count, '0');
        out += ".0";
      } else {
        out += all.substr(0, int_len);
        out += '.';
        out += all.substr(int_len);
      }
    }
  } else {
    // A single digit gets no point, so 1e16 stays 1e16, while 2.5e-7 has one. The exponent is
    // written without a plus sign or padding.
    out += all.substr(0, 1);
    if (count > 1) {
      out += '.';
      out += all.substr(1);
    }
    out += 'e';
    char exp_buf[8];
    auto written = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, exp);
    out.append(exp_buf, written.ptr);
  }
}

std::string json_float_text(double value) {
  std::string out;
  write_json_float(out, value);
  return out;
}

// Writes compact text with no spaces and object keys in the map's sorted order. Each level of
// nesting is one more recursive call, so the depth of the value determines the stack used. A value
// of a type not listed, such as binary, adds nothing.
void write_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      break;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<int64_t>());
      break;
    case Json::value_t::number_float:
      write_json_float(out, value.get<double>());
      break;
    case Json::value_t::string:
      write_json_string(out, value.get_ref<const std::string&>());
      break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_json(out, element);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_json_string(out, key);
        out.push_back(':');
        write_json(out, member);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string json_to_string(const Json& value) {
  std::string out;
  write_json(out, value);
  return out;
}

}  // namespace zv::models
