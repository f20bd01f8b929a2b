#include "datastore/privacy_filter.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "datastore/datastore_error.h"
#include "models/json.h"

namespace zv::datastore {

struct CompiledPrivacyPattern {
  std::unique_ptr<re2::RE2> expression;  // null when the pattern did not compile
};

namespace {

constexpr std::size_t kMaxDepth = 128;
constexpr const char* kRuleStruct = "struct PrivacyFilterRule";

re2::RE2::Options pattern_options() {
  re2::RE2::Options options;  // UTF-8, case-sensitive, dot stops at line breaks
  options.set_log_errors(false);
  return options;
}

// The engine's \d, \s and \w know only ASCII; rules are meant to see Unicode classes, so a
// rule written for names or titles in any script matches them. These are the Unicode sets (\s is
// the White_Space property; \w letters, marks, decimal and letter numbers, connector punctuation
// and the two joiners), written in the engine's syntax.
constexpr std::string_view kSpaceSet = "\\t\\n\\x0B\\f\\r \\x{85}\\p{Z}";
constexpr std::string_view kWordSet = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}";

// `pattern` with \d \D \s \S \w \W spelled as their Unicode sets. Escaped backslashes, \Q...\E
// literals and POSIX classes stay as written. Inside a bracket class \S and \W have no spelling
// as a union of sets and stay the engine's own.
std::string with_unicode_classes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      char e = pattern[++i];
      if (e == 'Q') {  // literal text up to \E
        std::size_t end = pattern.find("\\E", i + 1);
        std::size_t stop = end == std::string_view::npos ? pattern.size() : end + 2;
        out.append(pattern.substr(i - 1, stop - (i - 1)));
        i = stop - 1;
        continue;
      }
      const bool negated = e == 'S' || e == 'W';
      const std::string_view set = (e == 's' || e == 'S')   ? kSpaceSet
                                   : (e == 'w' || e == 'W') ? kWordSet
                                                            : std::string_view();
      if (e == 'd' || e == 'D') {
        out += e == 'D' ? "\\P{Nd}" : "\\p{Nd}";
      } else if (set.empty() || (in_class && negated)) {
        out += c;
        out += e;
      } else if (in_class) {
        out.append(set);
      } else {
        out += negated ? "[^" : "[";
        out.append(set);
        out += ']';
      }
      continue;
    }
    out += c;
    if (!in_class && c == '[') {
      in_class = true;
      // A ']' right after the opening (or after '^') is a literal member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
    } else if (in_class && c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      std::size_t end = pattern.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out.append(pattern.substr(i + 1, end + 2 - (i + 1)));
        i = end + 1;
      }
    } else if (in_class && c == ']') {
      in_class = false;
    }
  }
  return out;
}

// Compiles a rule's pattern with Unicode classes; the pattern as written when that spelling does
// not compile (the check of the rule reports the written pattern's own errors).
std::unique_ptr<re2::RE2> compile_pattern(const std::string& pattern) {
  auto expression = std::make_unique<re2::RE2>(with_unicode_classes(pattern), pattern_options());
  if (!expression->ok()) expression = std::make_unique<re2::RE2>(pattern, pattern_options());
  return expression;
}

struct ReadError {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;

  std::string text() const { return fmt::format("{} at line {} column {}", message, line, column); }
};

template <class T>
using Read = std::expected<T, ReadError>;

// A strict reader of the rule list. It reads the text once, front to back, keeping the line and
// column of the last byte read so every error names where reading stopped. Repeated keys are
// faults, unknown keys are skipped, nesting is limited to kMaxDepth levels.
class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : text_(text) {}

  Read<std::vector<PrivacyFilterRule>> read_document() {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() != '[') {
      auto found = describe_value();
      if (!found) return std::unexpected(found.error());
      return fail(fmt::format("invalid type: {}, expected a sequence", *found));
    }
    if (auto open = enter(); !open) return std::unexpected(open.error());
    std::vector<PrivacyFilterRule> rules;
    bool first = true;
    while (true) {
      auto more = seq_next(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto rule = read_rule();
      if (!rule) return std::unexpected(rule.error());
      rules.push_back(std::move(*rule));
    }
    leave();
    skip_ws();
    if (!at_end()) {
      advance();
      return fail("trailing characters");
    }
    return rules;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++pos_;
  }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      advance();
    }
  }
  std::unexpected<ReadError> fail(std::string message) const {
    return std::unexpected(ReadError{std::move(message), line_, column_});
  }

  // Consumes the '[' or '{' under the cursor, one level deeper.
  Read<void> enter() {
    advance();
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    return {};
  }
  void leave() {
    advance();  // the closing bracket
    --depth_;
  }

  // Inside an array: true when another element follows (the cursor is then on it), false at the
  // closing bracket (left under the cursor for leave()).
  Read<bool> seq_next(bool& first) {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a list");
    if (peek() == ']') return false;
    if (!first) {
      if (peek() != ',') {
        advance();
        return fail("expected `,` or `]`");
      }
      advance();
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ']') {
        advance();
        return fail("trailing comma");
      }
    }
    first = false;
    return true;
  }

  // Inside an object: the next key (the cursor then after its colon), or none at the closing
  // brace (left under the cursor for leave()).
  Read<std::optional<std::string>> map_next_key(bool& first) {
    skip_ws();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() == '}') return std::optional<std::string>();
    if (!first) {
      if (peek() != ',') {
        advance();
        return fail("expected `,` or `}`");
      }
      advance();
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == '}') {
        advance();
        return fail("trailing comma");
      }
    }
    first = false;
    if (peek() != '"') {
      advance();
      return fail("key must be a string");
    }
    auto key = read_string();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
  }

  Read<void> expect_colon() {
    skip_ws();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() != ':') {
      advance();
      return fail("expected `:`");
    }
    advance();
    skip_ws();
    return {};
  }

  Read<void> expect_literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != c) {
        advance();
        return fail("expected value");
      }
      advance();
    }
    return {};
  }

  // A string whose opening quote is under the cursor, unescaped.
  Read<std::string> read_string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      advance();
      if (c == '"') return out;
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        if (at_end()) return fail("EOF while parsing a string");
        char e = peek();
        advance();
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            auto unit = read_hex4();
            if (!unit) return std::unexpected(unit.error());
            std::uint32_t code = *unit;
            if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone trailing surrogate in escape");
            if (code >= 0xD800 && code <= 0xDBFF) {
              if (at_end() || peek() != '\\') return fail("lone leading surrogate in escape");
              advance();
              if (at_end() || peek() != 'u') return fail("lone leading surrogate in escape");
              advance();
              auto low = read_hex4();
              if (!low) return std::unexpected(low.error());
              if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in escape");
              code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            }
            append_utf8(out, code);
            break;
          }
          default:
            return fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        continue;
      }
      // A multi-byte UTF-8 sequence: checked, then copied.
      int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
      if (extra < 0 || c == 0xC0 || c == 0xC1 || c > 0xF4) return fail("invalid UTF-8 in string");
      std::uint32_t code = c & (0x3F >> extra);
      out += static_cast<char>(c);
      for (int i = 0; i < extra; ++i) {
        if (at_end()) return fail("EOF while parsing a string");
        unsigned char next = static_cast<unsigned char>(peek());
        if ((next & 0xC0) != 0x80) return fail("invalid UTF-8 in string");
        code = (code << 6) | (next & 0x3F);
        out += static_cast<char>(next);
        advance();
      }
      static constexpr std::uint32_t kMinCode[] = {0, 0x80, 0x800, 0x10000};
      if (code < kMinCode[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return fail("invalid UTF-8 in string");
      }
    }
  }

  Read<std::uint32_t> read_hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      char h = peek();
      advance();
      int digit = h >= '0' && h <= '9'   ? h - '0'
                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                         : -1;
      if (digit < 0) return fail("invalid escape");
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // A number under the cursor, described as the reader's type errors show it.
  Read<std::string> read_number() {
    std::size_t start = pos_;
    bool integral = true;
    if (peek() == '-') advance();
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      advance();
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    } else {
      advance();
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      integral = false;
      advance();
      if (at_end() || peek() < '0' || peek() > '9') return fail("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end() || peek() < '0' || peek() > '9') return fail("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    std::string_view number = text_.substr(start, pos_ - start);
    if (integral) {
      if (number.front() == '-') {
        std::int64_t value;
        auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (ec == std::errc() && p == number.data() + number.size()) {
          return fmt::format("integer `{}`", value);
        }
      } else {
        std::uint64_t value;
        auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (ec == std::errc() && p == number.data() + number.size()) {
          return fmt::format("integer `{}`", value);
        }
      }
    }
    double value = std::strtod(std::string(number).c_str(), nullptr);
    return fmt::format("floating point `{}`", models::json_float_text(value));
  }

  // What the value under the cursor is, as type errors name it. A scalar is read whole; of an
  // array or object only the opening bracket (reading stops there).
  Read<std::string> describe_value() {
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
      case '[':
        advance();
        return std::string("sequence");
      case '{':
        advance();
        return std::string("map");
      case '"': {
        auto s = read_string();
        if (!s) return std::unexpected(s.error());
        return "string " + debug_quote(*s);
      }
      case 't': {
        if (auto r = expect_literal("true"); !r) return std::unexpected(r.error());
        return std::string("boolean `true`");
      }
      case 'f': {
        if (auto r = expect_literal("false"); !r) return std::unexpected(r.error());
        return std::string("boolean `false`");
      }
      case 'n': {
        if (auto r = expect_literal("null"); !r) return std::unexpected(r.error());
        return std::string("null");
      }
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return read_number();
        advance();
        return fail("expected value");
    }
  }

  // Reads and discards any value (an unknown key's).
  Read<void> skip_value() {
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '[') {
      if (auto r = enter(); !r) return r;
      bool first = true;
      while (true) {
        auto more = seq_next(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto r = skip_value(); !r) return r;
      }
      leave();
      return {};
    }
    if (peek() == '{') {
      if (auto r = enter(); !r) return r;
      bool first = true;
      while (true) {
        auto key = map_next_key(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        if (auto r = expect_colon(); !r) return r;
        if (auto r = skip_value(); !r) return r;
      }
      leave();
      return {};
    }
    auto scalar = describe_value();
    if (!scalar) return std::unexpected(scalar.error());
    return {};
  }

  Read<bool> read_bool() {
    if (!at_end() && peek() == 't') {
      if (auto r = expect_literal("true"); !r) return std::unexpected(r.error());
      return true;
    }
    if (!at_end() && peek() == 'f') {
      if (auto r = expect_literal("false"); !r) return std::unexpected(r.error());
      return false;
    }
    return type_error<bool>("a boolean");
  }

  Read<std::string> read_text() {
    if (!at_end() && peek() == '"') return read_string();
    return type_error<std::string>("a string");
  }

  Read<std::optional<std::string>> read_optional_text() {
    if (!at_end() && peek() == 'n') {
      if (auto r = expect_literal("null"); !r) return std::unexpected(r.error());
      return std::optional<std::string>();
    }
    auto text = read_text();
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
  }

  Read<PrivacyFilterAction> action_named(const std::string& name) {
    if (name == "drop") return PrivacyFilterAction::Drop;
    if (name == "redact") return PrivacyFilterAction::Redact;
    return fail(fmt::format("unknown variant `{}`, expected `drop` or `redact`", name));
  }

  // "drop", "redact", or the one-key object form {"drop": null}.
  Read<PrivacyFilterAction> read_action() {
    if (!at_end() && peek() == '"') {
      auto name = read_string();
      if (!name) return std::unexpected(name.error());
      return action_named(*name);
    }
    if (!at_end() && peek() == '{') {
      if (auto r = enter(); !r) return std::unexpected(r.error());
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') {
        advance();
        return fail("expected a variant name, `drop` or `redact`");
      }
      auto name = read_string();
      if (!name) return std::unexpected(name.error());
      auto action = action_named(*name);
      if (!action) return action;
      if (auto r = expect_colon(); !r) return std::unexpected(r.error());
      if (at_end() || peek() != 'n') {
        auto found = describe_value();
        if (!found) return std::unexpected(found.error());
        return fail(fmt::format("invalid type: {}, expected unit variant", *found));
      }
      if (auto r = expect_literal("null"); !r) return std::unexpected(r.error());
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '}') {
        advance();
        return fail("expected `}` after the variant");
      }
      leave();
      return action;
    }
    return type_error<PrivacyFilterAction>("enum PrivacyFilterAction");
  }

  template <class T>
  Read<T> type_error(std::string_view expected) {
    auto found = describe_value();
    if (!found) return std::unexpected(found.error());
    return fail(fmt::format("invalid type: {}, expected {}", *found, expected));
  }

  Read<PrivacyFilterRule> read_rule() {
    if (peek() == '{') return read_rule_object();
    if (peek() == '[') return read_rule_array();
    return type_error<PrivacyFilterRule>(kRuleStruct);
  }

  Read<PrivacyFilterRule> read_rule_object() {
    if (auto r = enter(); !r) return std::unexpected(r.error());
    PrivacyFilterRule rule;
    bool has_enabled = false, has_bucket_prefix = false, has_field = false, has_pattern = false,
         has_action = false, has_replacement = false;
    bool first = true;
    auto claim = [this](bool& seen, std::string_view key) -> Read<void> {
      if (seen) return fail(fmt::format("duplicate field `{}`", key));
      seen = true;
      return {};
    };
    while (true) {
      auto key = map_next_key(first);
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      const std::string& name = **key;
      Read<void> ok;
      if (name == "enabled") {
        if (ok = claim(has_enabled, name); !ok) return std::unexpected(ok.error());
        if (ok = expect_colon(); !ok) return std::unexpected(ok.error());
        auto v = read_bool();
        if (!v) return std::unexpected(v.error());
        rule.enabled = *v;
      } else if (name == "bucket_prefix" || name == "field" || name == "replacement") {
        bool& seen = name == "bucket_prefix" ? has_bucket_prefix
                     : name == "field"       ? has_field
                                             : has_replacement;
        if (ok = claim(seen, name); !ok) return std::unexpected(ok.error());
        if (ok = expect_colon(); !ok) return std::unexpected(ok.error());
        auto v = read_optional_text();
        if (!v) return std::unexpected(v.error());
        (name == "bucket_prefix" ? rule.bucket_prefix
         : name == "field"       ? rule.field
                                 : rule.replacement) = std::move(*v);
      } else if (name == "pattern") {
        if (ok = claim(has_pattern, name); !ok) return std::unexpected(ok.error());
        if (ok = expect_colon(); !ok) return std::unexpected(ok.error());
        auto v = read_text();
        if (!v) return std::unexpected(v.error());
        rule.pattern = std::move(*v);
      } else if (name == "action") {
        if (ok = claim(has_action, name); !ok) return std::unexpected(ok.error());
        if (ok = expect_colon(); !ok) return std::unexpected(ok.error());
        auto v = read_action();
        if (!v) return std::unexpected(v.error());
        rule.action = *v;
      } else {
        if (ok = expect_colon(); !ok) return std::unexpected(ok.error());
        if (ok = skip_value(); !ok) return std::unexpected(ok.error());
      }
    }
    leave();
    if (!has_enabled) return fail("missing field `enabled`");
    if (!has_pattern) return fail("missing field `pattern`");
    if (!has_action) return fail("missing field `action`");
    return rule;
  }

  Read<PrivacyFilterRule> read_rule_array() {
    if (auto r = enter(); !r) return std::unexpected(r.error());
    PrivacyFilterRule rule;
    bool first = true;
    for (int index = 0; index < 6; ++index) {
      auto more = seq_next(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        leave();
        return fail(
            fmt::format("invalid length {}, expected {} with 6 elements", index, kRuleStruct));
      }
      Read<void> ok;
      switch (index) {
        case 0: {
          auto v = read_bool();
          if (!v) return std::unexpected(v.error());
          rule.enabled = *v;
          break;
        }
        case 1:
        case 2:
        case 5: {
          auto v = read_optional_text();
          if (!v) return std::unexpected(v.error());
          (index == 1   ? rule.bucket_prefix
           : index == 2 ? rule.field
                        : rule.replacement) = std::move(*v);
          break;
        }
        case 3: {
          auto v = read_text();
          if (!v) return std::unexpected(v.error());
          rule.pattern = std::move(*v);
          break;
        }
        case 4: {
          auto v = read_action();
          if (!v) return std::unexpected(v.error());
          rule.action = *v;
          break;
        }
      }
    }
    auto more = seq_next(first);
    if (!more) return std::unexpected(more.error());
    if (*more) return fail("trailing characters");
    leave();
    return rule;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  std::size_t depth_ = 0;
};

// The first fault of one rule, or none.
std::optional<std::string> check_rule(const PrivacyFilterRule& rule) {
  if (rule.action == PrivacyFilterAction::Redact) {
    if (!rule.replacement || rule.replacement->empty()) {
      return fmt::format(
          "Redact rule with pattern {} is missing `replacement` — add a non-empty replacement "
          "string or use action=drop",
          rule.pattern);
    }
    if (!rule.field) {
      return fmt::format(
          "Redact rule with pattern {} is missing `field` — specify which data field to redact "
          "(e.g. \"title\")",
          rule.pattern);
    }
  } else if (!rule.field) {
    return fmt::format(
        "Drop rule with pattern {} is missing `field` — without a field path the pattern is never "
        "evaluated and every event in the matching bucket is dropped (specify a dotted field "
        "path, e.g. \"title\")",
        rule.pattern);
  }
  re2::RE2 expression(rule.pattern, pattern_options());
  if (!expression.ok()) {
    return fmt::format("Rule with pattern {} has an invalid regex: {}", rule.pattern,
                       expression.error());
  }
  return std::nullopt;
}

// The string value at the dotted path inside `data`, or null when the path does not lead to one.
models::Json* find_text_at(models::Json& data, std::string_view path) {
  models::Json* node = &data;
  while (true) {
    std::size_t dot = path.find('.');
    std::string_view segment = path.substr(0, dot);
    if (!node->is_object()) return nullptr;
    auto it = node->find(segment);
    if (it == node->end()) return nullptr;
    node = &*it;
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return node->is_string() ? node : nullptr;
}

const re2::RE2* expression_of(PrivacyFilterRule& rule) {
  if (!rule.compiled) {
    auto compiled = std::make_shared<CompiledPrivacyPattern>();
    auto expression = compile_pattern(rule.pattern);
    if (expression->ok()) compiled->expression = std::move(expression);
    rule.compiled = std::move(compiled);
  }
  return rule.compiled->expression.get();
}

}  // namespace

std::expected<std::vector<PrivacyFilterRule>, std::string> parse_privacy_filter_rules(
    std::string_view text) {
  auto rules = RuleReader(text).read_document();
  if (!rules) {
    return std::unexpected(
        fmt::format("Failed to parse privacy filter rules: {}", rules.error().text()));
  }
  for (const PrivacyFilterRule& rule : *rules) {
    if (auto fault = check_rule(rule)) return std::unexpected(std::move(*fault));
  }
  return std::move(*rules);
}

std::optional<models::Event> apply_privacy_filters(std::vector<PrivacyFilterRule>& rules,
                                                   std::string_view bucket_id,
                                                   models::Event event) {
  for (PrivacyFilterRule& rule : rules) {
    if (!rule.enabled) continue;
    if (rule.bucket_prefix && !bucket_id.starts_with(*rule.bucket_prefix)) continue;
    if (!rule.field) {
      if (rule.action == PrivacyFilterAction::Drop) return std::nullopt;
      continue;
    }
    models::Json* value = find_text_at(event.data, *rule.field);
    if (value == nullptr) continue;
    const re2::RE2* expression = expression_of(rule);
    if (expression == nullptr) continue;
    if (!re2::RE2::PartialMatch(value->get_ref<const std::string&>(), *expression)) continue;
    if (rule.action == PrivacyFilterAction::Drop) return std::nullopt;
    if (!rule.replacement) continue;
    *value = *rule.replacement;
  }
  return event;
}

}  // namespace zv::datastore
