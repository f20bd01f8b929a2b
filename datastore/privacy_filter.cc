#include "datastore/privacy_filter.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "datastore/datastore_error.h"
#include "models/json.h"
#include "models/record_reader.h"

namespace zv::datastore {

struct CompiledPrivacyPattern {
  std::unique_ptr<re2::RE2> expression;  // null when the pattern did not compile
};

namespace {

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

constexpr std::array<std::string_view, 6> kRuleFields = {"enabled", "bucket_prefix", "field",
                                                         "pattern", "action",        "replacement"};
constexpr std::array<std::string_view, 2> kActionNames = {"drop", "redact"};

// "drop", "redact", or the one-key object form {"drop": null}.
class ActionReader : public models::UnitVariantReader {
 public:
  ActionReader()
      : UnitVariantReader(kActionNames, "`drop` or `redact`", "enum PrivacyFilterAction") {}
  PrivacyFilterAction action() const {
    return take() == 0 ? PrivacyFilterAction::Drop : PrivacyFilterAction::Redact;
  }
};

// One rule, from an object or from the array of its six fields.
class RuleReader : public models::RecordReader {
 public:
  RuleReader()
      : RecordReader(kRuleFields, "struct PrivacyFilterRule",
                     "struct PrivacyFilterRule with 6 elements",
                     models::ExtraElements::kTrailingCharacters) {}
  PrivacyFilterRule take() { return std::move(rule_); }

 protected:
  models::Step read_field(std::size_t index, const models::SaxEvent& ev) override {
    switch (index) {
      case 0:
        return models::read_bool_field(ev, rule_.enabled);
      case 1:
        return models::read_optional_text_field(ev, rule_.bucket_prefix);
      case 2:
        return models::read_optional_text_field(ev, rule_.field);
      case 3:
        return models::read_text_field(ev, rule_.pattern);
      case 4:
        return models::Step::push(std::make_unique<ActionReader>());
      default:
        return models::read_optional_text_field(ev, rule_.replacement);
    }
  }
  void field_done(std::size_t, models::ValueReader& child) override {
    rule_.action = static_cast<ActionReader&>(child).action();
  }
  models::Step finish(std::optional<std::size_t> length) override {
    if (length) {
      if (*length < kRuleFields.size()) return short_array(*length);
      return models::Step::done();
    }
    if (!seen(0)) return models::missing_field("enabled");
    if (!seen(3)) return models::missing_field("pattern");
    if (!seen(4)) return models::missing_field("action");
    return models::Step::done();
  }

 private:
  PrivacyFilterRule rule_;
};

// The setting is a stored document: its syntax errors have the short texts, and nesting is
// limited everywhere, skipped values included.
constexpr models::ReadOptions kRuleListOptions{
    .max_depth = models::kJsonMaxDepth, .limit_skipped = true, .texts = models::ErrorTexts::kShort};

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
    if (!it) return nullptr;
    node = it;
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

std::expected<std::vector<PrivacyFilterRule>, PrivacyFilterError> parse_privacy_filter_rules(
    std::string_view text) {
  auto rules = models::read_record<models::ListReader<RuleReader, PrivacyFilterRule>>(
      text, kRuleListOptions);
  if (!rules) {
    return std::unexpected(PrivacyFilterError(
        fmt::format("Failed to parse privacy filter rules: {}", rules.error().text())));
  }
  for (const PrivacyFilterRule& rule : *rules) {
    if (auto fault = check_rule(rule))
      return std::unexpected(PrivacyFilterError(std::move(*fault)));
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
