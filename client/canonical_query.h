// The canonical events query: a text in the server's query language that leaves in `events` the
// events of one host's window bucket, limited to the time the user was at the keyboard and
// categorized by the user's rules. The builder only writes text; the caller appends statements
// that read `events` and set RETURN.
//
// Every text spliced into a string literal of the query goes through quote_query_text. The query
// language knows one escape only (a backslash before a double quote), so a text that ends in a
// backslash cannot be written: such a category rule, always-active pattern, category filter path
// or browser bucket id is left out with one warning (target zv_client_core::queries), and such a
// window, AFK or application bucket id fails the build.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "client/client_error.h"

namespace zv::client {

// One category rule as the server's categorize function reads it.
struct CategorySpec {
  std::string type;  // "regex", "none", ...
  std::string regex;
  bool ignore_case = false;

  friend bool operator==(const CategorySpec&, const CategorySpec&) = default;
};

// A category path (names from the top category down) and its rule.
using ClassRule = std::pair<std::vector<std::string>, CategorySpec>;

struct CommonQueryOptions {
  std::vector<std::string> browser_bucket_ids;
  std::vector<ClassRule> class_rules;
  std::vector<std::vector<std::string>> category_filter;
  bool afk_filter = false;
  bool audible_as_active = false;
};

// Window events of one host with AFK status from the AFK watcher.
struct WindowAfk {
  std::string window_bucket_id;
  std::string afk_bucket_id;
  std::optional<std::string> always_active_pattern;
  CommonQueryOptions common;
};

// One bucket of application-usage events without AFK data; reads only the bucket id, the class
// rules and the category filter.
struct AppBucket {
  std::string app_bucket_id;
  CommonQueryOptions common;
};

using CanonicalQueryParams = std::variant<WindowAfk, AppBucket>;

// A browser key and the application names its windows have in window events.
struct BrowserAppNames {
  std::string_view key;
  std::vector<std::string_view> app_names;
};
const std::array<BrowserAppNames, 6>& browser_app_names();

// `text` inside a string literal: a backslash before each double quote; none when the text ends in
// a backslash, which the query language cannot hold.
std::optional<std::string> quote_query_text(std::string_view text);

// The query text, or a `kLocal` error naming a window, AFK or application bucket id that cannot be
// written. Audible tabs extend the not-AFK time only together with the AFK filter, which alone
// defines it.
std::expected<std::string, ClientError> canonical_events_query(const CanonicalQueryParams& params);

// The rule list as the argument of categorize:
// [[["Work", "Programming"], {"type": "regex", "regex": "R", "ignore_case": true}], ...].
// The regex member is left out for the type "none". Rules holding a text that cannot be written
// are left out with a warning.
std::string class_rules_json(const std::vector<ClassRule>& rules);

}  // namespace zv::client
