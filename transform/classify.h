// Classification of events by category and tag through pattern rules.
//
// A ClassifyRule is either the none rule, which never matches, or a compiled pattern (shared with
// the process-wide REGEX_CACHE) with an optional non-empty list of data keys to test. A rule
// matches an event when the pattern finds a match in one of the string values of the event's data
// (only the selected keys when a key list is given; nested values are not looked at). A pattern
// that fails while running counts as no match.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/event.h"
#include "transform/regex.h"

namespace zv::transform {

class ClassifyRule {
 public:
  // The none rule.
  ClassifyRule() = default;
  static ClassifyRule none() { return ClassifyRule(); }

  bool is_none() const { return regex_ == nullptr; }
  // Null for the none rule.
  const std::shared_ptr<const Regex>& regex() const { return regex_; }
  // Never an empty list when present.
  const std::optional<std::vector<std::string>>& select_keys() const { return select_keys_; }

 private:
  friend std::expected<ClassifyRule, RegexError> classify_rule_new(
      std::string_view pattern, bool ignore_case,
      std::optional<std::vector<std::string>> select_keys);

  std::shared_ptr<const Regex> regex_;
  std::optional<std::vector<std::string>> select_keys_;
};

// Builds a pattern rule. The pattern is prefixed "(?i)" when `ignore_case` is true and is taken
// from, or compiled into, REGEX_CACHE. Fails with the engine's error when it does not compile,
// and with a parse error at position 0 "select_keys must not be empty" for an empty key list.
std::expected<ClassifyRule, RegexError> classify_rule_new(
    std::string_view pattern, bool ignore_case,
    std::optional<std::vector<std::string>> select_keys);

bool classify_rule_matches(const ClassifyRule& rule, const models::Event& event);

// A category rule: the category path (outermost name first), its rule and an optional weight.
struct CategoryRule {
  std::vector<std::string> category;
  ClassifyRule rule;
  std::optional<int64_t> weight;
};

// A tag rule: the tag and its rule.
struct TagRule {
  std::string tag;
  ClassifyRule rule;
};

// Sets "$category" of every event to the path of its best matching rule: the highest score
// (the weight, else 10 times the path length), the later rule on equal scores, ["Uncategorized"]
// when none matches. Rules with an empty path are ignored.
std::vector<models::Event> categorize(std::vector<models::Event> events,
                                      const std::vector<CategoryRule>& rules);

// Sets "$tags" of every event to the tags of its matching rules, byte-sorted and unique.
std::vector<models::Event> tag(std::vector<models::Event> events,
                               const std::vector<TagRule>& rules);

}  // namespace zv::transform
