/*
 * Writes the statements of an events query as text. A visitor picks the build overload for the
 * parameter type; it collects pieces in a vector and joins them at the end. The pieces share query
 * variables (events, not_afk, browser_events), so each must follow the one that sets what it
 * reads. User text goes through quote_query_text first; where that gives nothing, optional parts
 * are skipped with a warning and required bucket ids end the build with an error.
 */
#include "client/canonical_query.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/log.h"

namespace zv::client {
namespace {

constexpr const char* kLogTarget = "zv_client_core::queries";

void warn(std::string_view what, std::string_view text) {
  platform::logger(kLogTarget)
      ->warn("Leaving out {} '{}': a text ending in a backslash cannot be written into a query",
             what, text);
}

// A list of texts as a compact list literal: ["a","b"]. Nothing when one cannot be written.
std::optional<std::string> text_list(const std::vector<std::string>& texts) {
  // One text that cannot be written drops the whole list, since a category path with a missing
  // name would be a different path.
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    auto q = quote_query_text(texts[i]);
    if (!q) return std::nullopt;
    if (i > 0) out += ',';
    out += '"';
    out += *q;
    out += '"';
  }
  out += ']';
  return out;
}

std::string join_path(const std::vector<std::string>& path) {
  return fmt::format("{}", fmt::join(path, " > "));
}

std::string category_filter_text(const std::vector<std::vector<std::string>>& filter) {
  std::string out = "[";
  // A flag and not the index decides on the comma, because paths may be skipped: if the first is
  // left out, the second must not start with one.
  bool first = true;
  for (const auto& path : filter) {
    auto list = text_list(path);
    if (!list) {
      warn("the category filter path", join_path(path));
      continue;
    }
    if (!first) out += ',';
    first = false;
    out += *list;
  }
  out += ']';
  return out;
}

std::expected<std::string, ClientError> required_id(std::string_view id) {
  auto q = quote_query_text(id);
  if (!q) {
    return std::unexpected(ClientError::local(
        fmt::format("Bucket id '{}' ends in a backslash, which a query text cannot hold", id)));
  }
  return *q;
}

std::string browser_piece(const std::vector<std::string>& ids) {
  // Set even when no bucket matches below, because the audible filter in build reads
  // browser_events whenever bucket ids were given.
  std::string out = "browser_events = [];";
  bool first_block = true;
  for (const auto& id : ids) {
    auto quoted = quote_query_text(id);
    if (!quoted) {
      warn("the browser bucket", id);
      continue;
    }
    for (const auto& row : browser_app_names()) {
      // The key is looked for anywhere in the id, with case significant. An id may match several
      // rows and gets a block for each; one that matches none adds nothing and gives no warning.
      if (id.find(row.key) == std::string::npos) continue;
      std::vector<std::string> names(row.app_names.begin(), row.app_names.end());
      if (!first_block) out += ';';
      first_block = false;
      // Two buckets with the same key reuse the same variables, for example events_chrome. Nothing
      // is lost, because each block adds its events to browser_events before the next one starts.
      // The app names come from the fixed table and none ends in a backslash, so text_list has a
      // value here.
      out += fmt::format(
          "\nevents_{0} = flood(query_bucket(\"{1}\"));"
          "\nwindow_{0} = filter_keyvals(events, \"app\", {2});"
          "\nevents_{0} = filter_period_intersect(events_{0}, window_{0});"
          "\nevents_{0} = split_url_events(events_{0});"
          "\nbrowser_events = concat(browser_events, events_{0});"
          "\nbrowser_events = sort_by_timestamp(browser_events)",
          row.key, *quoted, *text_list(names));
    }
  }
  return out;
}

// The pieces both forms end with: categorize and the category filter.
void append_category_pieces(const CommonQueryOptions& common, std::vector<std::string>& pieces) {
  if (!common.class_rules.empty()) {
    pieces.push_back(
        fmt::format("events = categorize(events, {});", class_rules_json(common.class_rules)));
  }
  // Comes after categorize, so the filter on $category works on events that have been categorized.
  if (!common.category_filter.empty()) {
    pieces.push_back(fmt::format("events = filter_keyvals(events, \"$category\", {})",
                                 category_filter_text(common.category_filter)));
  }
}

std::string join_pieces(const std::vector<std::string>& pieces) {
  return fmt::format("{}", fmt::join(pieces, ";\n"));
}

std::expected<std::string, ClientError> build(const WindowAfk& p) {
  const CommonQueryOptions& c = p.common;
  std::vector<std::string> pieces;
  auto window = required_id(p.window_bucket_id);
  if (!window) return std::unexpected(window.error());
  pieces.push_back(fmt::format("events = flood(query_bucket(find_bucket(\"{}\")))", *window));
  // The AFK bucket id is read only with the filter on, so an id that cannot be written does no
  // harm when it is off.
  if (c.afk_filter) {
    auto afk = required_id(p.afk_bucket_id);
    if (!afk) return std::unexpected(afk.error());
    std::string piece = fmt::format(
        "not_afk = flood(query_bucket(find_bucket(\"{}\")));\n"
        "not_afk = filter_keyvals(not_afk, \"status\", [\"not-afk\"])",
        *afk);
    // The pattern is matched against app and title, and either match adds to not_afk. This has to
    // run while events still holds the unfiltered window events; after the cut below, the times it
    // should add would be gone.
    if (p.always_active_pattern) {
      auto pattern = quote_query_text(*p.always_active_pattern);
      if (pattern) {
        piece += fmt::format(
            ";\nnot_treat_as_afk = filter_keyvals_regex(events, \"app\", \"{0}\");"
            "\nnot_afk = period_union(not_afk, not_treat_as_afk);"
            "\nnot_treat_as_afk = filter_keyvals_regex(events, \"title\", \"{0}\");"
            "\nnot_afk = period_union(not_afk, not_treat_as_afk)",
            *pattern);
      } else {
        warn("the always-active pattern", *p.always_active_pattern);
      }
    }
    pieces.push_back(std::move(piece));
  }
  if (!c.browser_bucket_ids.empty()) {
    pieces.push_back(browser_piece(c.browser_bucket_ids));
    // Needs browser_events from the piece just added and not_afk from the one before it, which
    // exists only with the AFK filter.
    if (c.audible_as_active && c.afk_filter) {
      pieces.push_back(
          "audible_events = filter_keyvals(browser_events, \"audible\", [true]);\n"
          "not_afk = period_union(not_afk, audible_events)");
    }
  }
  // Follows everything that extends not_afk and everything that reads the full window events,
  // including the browser blocks.
  if (c.afk_filter) pieces.push_back("events = filter_period_intersect(events, not_afk)");
  append_category_pieces(c, pieces);
  return join_pieces(pieces);
}

std::expected<std::string, ClientError> build(const AppBucket& p) {
  std::vector<std::string> pieces;
  auto app = required_id(p.app_bucket_id);
  if (!app) return std::unexpected(app.error());
  pieces.push_back(fmt::format("events = flood(query_bucket(find_bucket(\"{}\")))", *app));
  pieces.push_back("events = merge_events_by_keys(events, [\"app\"])");
  append_category_pieces(p.common, pieces);
  return join_pieces(pieces);
}

}  // namespace

const std::array<BrowserAppNames, 6>& browser_app_names() {
  // A key serves both as search text in bucket ids and as the end of query variable names, so it
  // must suit an identifier. The array size must equal the number of rows: a spare element would
  // have an empty key, which is found in every id.
  static const std::array<BrowserAppNames, 6> table = {{
      {"firefox",
       {"Firefox", "Firefox.exe", "firefox", "firefox.exe", "Firefox Developer Edition",
        "firefoxdeveloperedition", "Firefox-esr", "Firefox Beta", "Nightly",
        "org.mozilla.firefox"}},
      {"chrome",
       {"Google Chrome", "Google-chrome", "chrome.exe", "google-chrome-stable", "Chromium",
        "Chromium-browser", "Chromium-browser-chromium", "chromium.exe", "Google-chrome-beta",
        "Google-chrome-unstable", "Brave-browser"}},
      {"opera", {"opera.exe", "Opera"}},
      {"brave", {"brave.exe"}},
      {"edge", {"msedge.exe", "Microsoft Edge"}},
      {"vivaldi", {"Vivaldi-stable", "Vivaldi-snapshot", "vivaldi.exe"}},
  }};
  return table;
}

std::optional<std::string> quote_query_text(std::string_view text) {
  // A final backslash would escape the closing quote of the literal. Other backslashes pass
  // unchanged, so the regex \d+ stays as it is; an empty text is valid and gives an empty result.
  if (!text.empty() && text.back() == '\\') return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::expected<std::string, ClientError> canonical_events_query(const CanonicalQueryParams& params) {
  // A type added to the variant needs its own build overload, or this line does not compile.
  return std::visit([](const auto& p) { return build(p); }, params);
}

std::string class_rules_json(const std::vector<ClassRule>& rules) {
  std::string out = "[";
  bool first = true;
  for (const auto& [path, category_rule] : rules) {
    std::string path_text = "[";
    bool writable = true;
    for (size_t i = 0; i < path.size() && writable; ++i) {
      auto name = quote_query_text(path[i]);
      if (!name) {
        writable = false;
        break;
      }
      if (i > 0) path_text += ", ";
      path_text += '"' + *name + '"';
    }
    path_text += ']';
    auto type = quote_query_text(category_rule.type);
    auto regex = quote_query_text(category_rule.regex);
    // For the type "none" the regex is not written, so one that cannot be quoted does not drop the
    // rule. Past this test, both type and any regex used below have a value.
    if (!writable || !type || (category_rule.type != "none" && !regex)) {
      warn("the category rule", join_path(path));
      continue;
    }
    // Doubled braces are fmt's way to print one. Path {"Work"} with type "none" and ignore_case
    // false gives [["Work"], {"type": "none", "ignore_case": false}].
    std::string rule = fmt::format("{{\"type\": \"{}\"", *type);
    if (category_rule.type != "none") rule += fmt::format(", \"regex\": \"{}\"", *regex);
    rule += fmt::format(", \"ignore_case\": {}}}", category_rule.ignore_case ? "true" : "false");
    if (!first) out += ", ";
    first = false;
    out += fmt::format("[{}, {}]", path_text, rule);
  }
  out += ']';
  return out;
}

}  // namespace zv::client
