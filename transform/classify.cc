/*
 * Builds pattern rules and applies them to events, writing the outcome into the event data under
 * "$category" or "$tags". Construction goes through the process-wide regex cache under its lock,
 * while matching works on the shared pointer held by the rule and takes no lock. Both categorize
 * and tag ask classify_rule_matches about a rule: the first keeps the best scoring path, the
 * second collects the tags of all matching rules. The events are changed in place and returned in
 * their input order.
 */
#include "transform/classify.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "models/json.h"
#include "transform/regex_cache.h"

namespace zv::transform {
namespace {

bool value_matches(const Regex& regex, const models::Json& value) {
  if (!value.is_string()) return false;
  // A run-time failure (a limit hit) counts as no match.
  return regex.search(value.get_ref<const std::string&>()).value_or(false);
}

// Starts from an explicit array, so an empty list is written as [] and not as null.
models::Json string_array(const std::vector<std::string>& texts) {
  models::Json array = models::Json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

// Sets a "$" key of the event's data, replacing what was there.
void set_key(models::Event& event, const char* key, models::Json value) {
  // Null data becomes an object first; data of another non-object kind is left as it is and gets
  // no key.
  if (event.data.is_null()) event.data = models::Json::object();
  if (event.data.is_object()) event.data[key] = std::move(value);
}

// The static vector outlives the call, so categorize can keep a pointer to it next to pointers
// into the rules.
const std::vector<std::string>& default_category() {
  static const std::vector<std::string> path{"Uncategorized"};
  return path;
}

}  // namespace

std::expected<ClassifyRule, RegexError> classify_rule_new(
    std::string_view pattern, bool ignore_case,
    std::optional<std::vector<std::string>> select_keys) {
  if (select_keys && select_keys->empty()) {
    return std::unexpected(
        RegexError{RegexError::Kind::kParse, 0, "select_keys must not be empty"});
  }
  // The flag becomes part of the cache key, so the two case modes of one pattern are separate
  // entries, while an explicit "(?i)x" shares the entry of "x" with ignore_case.
  std::string text = ignore_case ? "(?i)" + std::string(pattern) : std::string(pattern);

  std::shared_ptr<const Regex> regex;
  {
    // Held through the compilation, so a text is compiled at most once at a time.
    LockedRegexCache& cache = REGEX_CACHE();
    std::lock_guard<std::mutex> lock(cache.lock);
    regex = cache.cache.lookup(text);
    if (regex == nullptr) {
      auto compiled = Regex::compile(text);
      // Returns before the store, so a failed pattern leaves no cache entry and is compiled again
      // on the next attempt.
      if (!compiled) return std::unexpected(std::move(compiled.error()));
      regex = std::move(*compiled);
      cache.cache.store(text, regex);
    }
  }
  ClassifyRule rule;
  rule.regex_ = std::move(regex);
  rule.select_keys_ = std::move(select_keys);
  return rule;
}

bool classify_rule_matches(const ClassifyRule& rule, const models::Event& event) {
  if (rule.is_none() || !event.data.is_object()) return false;
  const Regex& regex = *rule.regex();
  if (const auto& keys = rule.select_keys()) {
    // Keys are tried in list order up to the first match; a missing key or a value that is not a
    // string just moves on to the next.
    for (const std::string& key : *keys) {
      auto it = event.data.find(key);
      if (it && value_matches(regex, *it)) return true;
    }
    return false;
  }
  for (const auto& [key, value] : event.data.items()) {
    if (value_matches(regex, value)) return true;
  }
  return false;
}

std::vector<models::Event> categorize(std::vector<models::Event> events,
                                      const std::vector<CategoryRule>& rules) {
  // Events with equal data share one walk over the rules.
  std::unordered_map<std::string, const std::vector<std::string>*> memo;
  std::string memo_key;
  for (models::Event& event : events) {
    memo_key.clear();
    models::write_json(memo_key, event.data);
    // The key is the data as it came in, serialized before "$category" is set below. The mapped
    // pointer refers to a path in rules or to the static default, both of which outlive the memo.
    auto [it, inserted] = memo.try_emplace(memo_key, nullptr);
    if (inserted) {
      const std::vector<std::string>* best = &default_category();
      // Together with the >= below, starting at the minimum lets a rule weighted INT64_MIN still
      // replace the default.
      int64_t best_score = std::numeric_limits<int64_t>::min();
      for (const CategoryRule& rule : rules) {
        if (rule.category.empty() || rule.rule.is_none()) continue;
        if (!classify_rule_matches(rule.rule, event)) continue;
        // The path length is capped at INT64_MAX / 10 so that the multiplication by 10 cannot
        // overflow. A path of two names scores 20, which beats a weight of 15 and loses to 25.
        int64_t score = rule.weight ? *rule.weight
                                    : static_cast<int64_t>(std::min<std::size_t>(
                                          rule.category.size(), INT64_MAX / 10)) *
                                          10;
        if (score >= best_score) {
          best = &rule.category;
          best_score = score;
        }
      }
      it->second = best;
    }
    set_key(event, "$category", string_array(*it->second));
  }
  return events;
}

std::vector<models::Event> tag(std::vector<models::Event> events,
                               const std::vector<TagRule>& rules) {
  std::vector<std::string> tags;
  for (models::Event& event : events) {
    tags.clear();
    for (const TagRule& rule : rules) {
      if (classify_rule_matches(rule.rule, event)) tags.push_back(rule.tag);
    }
    // std::unique removes adjacent repeats, so the sort has to come first: b, a, B, a becomes B,
    // a, a, b and then B, a, b.
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    // Runs even when no rule matched, so old tags are replaced by an empty array.
    set_key(event, "$tags", string_array(tags));
  }
  return events;
}

}  // namespace zv::transform
