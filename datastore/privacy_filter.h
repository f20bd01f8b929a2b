// Privacy filters: rules that keep events, or single values inside events, out of the store.
//
// A rule covers the buckets whose id starts with `bucket_prefix`, looks at the string at the
// dotted path `field` of an event's data and searches it for `pattern` (RE2 syntax, with Unicode
// \d \s \w classes; no look-around, linear time). `drop` discards a matching event; `redact`
// overwrites the whole string with `replacement`. The rule list is the JSON array stored as the
// setting "settings.privacy_filters"; the worker thread owns the loaded list and is the only caller
// of apply_privacy_filters.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/event.h"
#include "platform/error_text.h"

namespace zv::datastore {

enum class PrivacyFilterAction { Drop, Redact };

// The pattern compiled at a rule's first use; holds no expression when it did not compile.
struct CompiledPrivacyPattern;

struct PrivacyFilterRule {
  bool enabled = false;
  std::optional<std::string> bucket_prefix;
  std::optional<std::string> field;
  std::string pattern;
  PrivacyFilterAction action = PrivacyFilterAction::Drop;
  std::optional<std::string> replacement;

  // Empty until the rule is first used; not part of the JSON form.
  std::shared_ptr<const CompiledPrivacyPattern> compiled;
};

// Why a rule list was refused: the message of its first fault, as the user is shown it.
struct PrivacyFilterError : platform::ErrorText {
  using ErrorText::ErrorText;
};

// Reads and checks the setting's text: a JSON array of rules (object or six-element array form),
// every rule valid and every pattern compiling. The message of the first fault otherwise; a
// refused text yields no rules at all.
std::expected<std::vector<PrivacyFilterRule>, PrivacyFilterError> parse_privacy_filter_rules(
    std::string_view text);

// Runs the enabled rules that cover `bucket_id` over `event`, in list order. None when a rule
// dropped the event; otherwise the event with any redactions. Fills the rules' compiled slots.
std::optional<models::Event> apply_privacy_filters(std::vector<PrivacyFilterRule>& rules,
                                                   std::string_view bucket_id, models::Event event);

}  // namespace zv::datastore
