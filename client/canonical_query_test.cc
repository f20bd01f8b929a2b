/*
 * Pins the exact text that canonical_events_query() builds from a WindowAfk or an AppBucket, down
 * to separators and spaces. Typical cases fill one of these structs, pass it through query() and
 * compare the whole string. Others call class_rules_json() or quote_query_text() directly, to show
 * how a text is quoted and which entries are dropped because they cannot be written. The last test
 * builds its parameters from rows of a JSON table through params_of(), so a change of wording has
 * to reach that table as well as the strings here.
 */
#include "client/canonical_query.h"

#include <gtest/gtest.h>

#include "models/json.h"
#include "platform/files.h"

namespace zv::client {
namespace {

// The inner braces are a category path of two levels, then type, regex and ignore_case. The
// expected texts of several tests spell this rule out, so changing it means changing them too.
std::vector<ClassRule> one_rule() {
  return {{{"Work", "Programming"}, {"regex", "GitHub|vim", true}}};
}

// The common starting point: AFK filter on, one class rule, no always-active pattern. The audible
// flag is on but no browser bucket is listed, so it adds nothing until a test lists some. Tests
// clear or add single fields to isolate one piece of the text.
WindowAfk desktop_form() {
  WindowAfk p;
  p.window_bucket_id = "zv-watcher-window_host";
  p.afk_bucket_id = "zv-watcher-afk_host";
  p.common.class_rules = one_rule();
  p.common.afk_filter = true;
  p.common.audible_as_active = true;
  return p;
}

std::string query(const CanonicalQueryParams& p) {
  auto text = canonical_events_query(p);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. The
  // streamed error() is evaluated only when the check fails, so it is never called on a result
  // that holds a value. The empty fallback then makes the caller's comparison fail too, instead of
  // reading a missing value.
  EXPECT_TRUE(text.has_value()) << text.error().text();
  return text.value_or("");
}

TEST(CanonicalQuery, DesktopFormWithoutPattern) {
  // The text ends in a semicolon here because categorize comes last and carries its own; texts
  // that end in a filter step have none.
  EXPECT_EQ(query(desktop_form()),
            "events = flood(query_bucket(find_bucket(\"zv-watcher-window_host\")));\n"
            "not_afk = flood(query_bucket(find_bucket(\"zv-watcher-afk_host\")));\n"
            "not_afk = filter_keyvals(not_afk, \"status\", [\"not-afk\"]);\n"
            "events = filter_period_intersect(events, not_afk);\n"
            "events = categorize(events, [[[\"Work\", \"Programming\"], {\"type\": \"regex\", "
            "\"regex\": \"GitHub|vim\", \"ignore_case\": true}]]);");
}

TEST(CanonicalQuery, BareWindowForm) {
  WindowAfk p;
  p.window_bucket_id = "w";
  p.afk_bucket_id = "a";
  p.always_active_pattern = "ignored without the AFK filter";
  // afk_filter keeps its default. Without not_afk in the text there is nothing to widen, so the
  // AFK bucket, the pattern and the audible flag all leave no trace.
  p.common.audible_as_active = true;
  EXPECT_EQ(query(p), "events = flood(query_bucket(find_bucket(\"w\")))");
}

TEST(CanonicalQuery, EmptyPatternStillWidensNotAfk) {
  WindowAfk p = desktop_form();
  p.common.class_rules.clear();
  // An empty pattern that was set differs from one never set: this one writes both regex steps,
  // while DesktopFormWithoutPattern has neither.
  p.always_active_pattern = "";
  // Both regex steps read `events` before the closing intersection replaces it, and not_afk must
  // be fully widened by then. The order of these lines is therefore part of what is checked.
  EXPECT_EQ(query(p),
            "events = flood(query_bucket(find_bucket(\"zv-watcher-window_host\")));\n"
            "not_afk = flood(query_bucket(find_bucket(\"zv-watcher-afk_host\")));\n"
            "not_afk = filter_keyvals(not_afk, \"status\", [\"not-afk\"]);\n"
            "not_treat_as_afk = filter_keyvals_regex(events, \"app\", \"\");\n"
            "not_afk = period_union(not_afk, not_treat_as_afk);\n"
            "not_treat_as_afk = filter_keyvals_regex(events, \"title\", \"\");\n"
            "not_afk = period_union(not_afk, not_treat_as_afk);\n"
            "events = filter_period_intersect(events, not_afk)");
}

TEST(CanonicalQuery, QuotesAndBackslashes) {
  WindowAfk p;
  p.window_bucket_id = R"(a"b\c)";
  p.afk_bucket_id = R"(x\y")";
  p.always_active_pattern = R"(^(vim|"code")\b)";
  p.common.afk_filter = true;
  // Only the double quote gains a backslash: a"b\c becomes a\"b\c, and the \b of the pattern stays
  // as it is. The line breaks are separate ordinary literals, since \n inside a raw string would
  // be two characters.
  EXPECT_EQ(query(p),
            R"(events = flood(query_bucket(find_bucket("a\"b\c")));)"
            "\n"
            R"(not_afk = flood(query_bucket(find_bucket("x\y\"")));)"
            "\n"
            R"(not_afk = filter_keyvals(not_afk, "status", ["not-afk"]);)"
            "\n"
            R"(not_treat_as_afk = filter_keyvals_regex(events, "app", "^(vim|\"code\")\b");)"
            "\n"
            "not_afk = period_union(not_afk, not_treat_as_afk);\n"
            R"(not_treat_as_afk = filter_keyvals_regex(events, "title", "^(vim|\"code\")\b");)"
            "\n"
            "not_afk = period_union(not_afk, not_treat_as_afk);\n"
            "events = filter_period_intersect(events, not_afk)");
}

TEST(CanonicalQuery, TrailingBackslash) {
  // Written out, the last backslash would stand right before the closing quote and turn it into an
  // escaped one, so there is no valid quoting and the result is nullopt. Empty text is valid and
  // stays empty.
  EXPECT_EQ(quote_query_text(R"(C:\)"), std::nullopt);
  EXPECT_EQ(quote_query_text(""), "");

  // A pattern that cannot be written is left out; the AFK pieces stay.
  WindowAfk p;
  p.window_bucket_id = "w";
  p.afk_bucket_id = "a";
  p.always_active_pattern = R"(code\)";
  p.common.afk_filter = true;
  EXPECT_EQ(query(p),
            "events = flood(query_bucket(find_bucket(\"w\")));\n"
            "not_afk = flood(query_bucket(find_bucket(\"a\")));\n"
            "not_afk = filter_keyvals(not_afk, \"status\", [\"not-afk\"]);\n"
            "events = filter_period_intersect(events, not_afk)");

  // The buckets themselves cannot be left out.
  p.window_bucket_id = R"(w\)";
  EXPECT_FALSE(canonical_events_query(p).has_value());
  // The window id is made valid again first, so that the next failure can come only from the AFK
  // id.
  p.window_bucket_id = "w";
  p.afk_bucket_id = R"(a\)";
  EXPECT_FALSE(canonical_events_query(p).has_value());
  p.common.afk_filter = false;  // the AFK bucket is then not read
  EXPECT_TRUE(canonical_events_query(p).has_value());
  // The app form refuses an unwritable bucket id in the same way; the empty braces leave the
  // common options at their defaults.
  EXPECT_FALSE(canonical_events_query(AppBucket{R"(app\)", {}}).has_value());
}

TEST(CanonicalQuery, RulesAndFilterMeetWithDoubleSemicolon) {
  WindowAfk p;
  p.window_bucket_id = "w";
  p.afk_bucket_id = "a";
  p.common.class_rules = {{{"Media"}, {"none", "unused", false}}};
  p.common.category_filter = {{"Work", "Programming"}, {"Media"}};
  // The categorize step ends in its own semicolon and the joint to the next step adds another,
  // which gives ";;". The filter's lists are joined by a bare comma, the rules' by a comma and a
  // space.
  EXPECT_EQ(query(p),
            "events = flood(query_bucket(find_bucket(\"w\")));\n"
            "events = categorize(events, [[[\"Media\"], {\"type\": \"none\", \"ignore_case\": "
            "false}]]);;\n"
            "events = filter_keyvals(events, \"$category\", "
            "[[\"Work\",\"Programming\"],[\"Media\"]])");
}

TEST(CanonicalQuery, ClassRulesJson) {
  EXPECT_EQ(class_rules_json(one_rule()),
            "[[[\"Work\", \"Programming\"], {\"type\": \"regex\", \"regex\": \"GitHub|vim\", "
            "\"ignore_case\": true}]]");
  // Only the exact type "none" drops the regex member.
  EXPECT_EQ(class_rules_json({{{"A"}, {"None", "x", false}}, {{"B"}, {"none", "y", true}}}),
            "[[[\"A\"], {\"type\": \"None\", \"regex\": \"x\", \"ignore_case\": false}], "
            "[[\"B\"], {\"type\": \"none\", \"ignore_case\": true}]]");
  // An empty path and an empty regex are both writable, so the rule is kept rather than dropped.
  EXPECT_EQ(class_rules_json({{{}, {"regex", "", false}}}),
            "[[[], {\"type\": \"regex\", \"regex\": \"\", \"ignore_case\": false}]]");
}

TEST(CanonicalQuery, OneQuotingForRulesAndFilter) {
  // A backslash stays single everywhere (the query language reads it literally); a double quote
  // gets a backslash before it, in the rules and in the filter alike.
  std::vector<ClassRule> rules = {{{R"(Back\slash)", R"(Say "hi")"}, {"regex", R"(\d+"x)", false}}};
  // The result is not strict JSON: \s and \d are no JSON escapes, so a JSON parser could not read
  // it back. It is meant for the query text.
  EXPECT_EQ(class_rules_json(rules),
            R"([[["Back\slash", "Say \"hi\""], {"type": "regex", "regex": "\d+\"x", )"
            R"("ignore_case": false}]])");
  WindowAfk p;
  p.window_bucket_id = "w";
  p.common.category_filter = {{R"(Back\slash)", R"(Say "hi")"}};
  EXPECT_EQ(query(p),
            "events = flood(query_bucket(find_bucket(\"w\")));\n"
            R"(events = filter_keyvals(events, "$category", [["Back\slash","Say \"hi\""]]))");
}

TEST(CanonicalQuery, UnwritableRulesAndFilterPathsAreLeftOut) {
  std::vector<ClassRule> rules = {{{"Work"}, {"regex", "a", false}},
                                  {{R"(Odd\)"}, {"regex", "b", false}},
                                  {{"Code"}, {"regex", R"(c\)", false}},
                                  {{"Off"}, {"none", R"(unused\)", false}},
                                  {{"Media"}, {"regex", "d", true}}};
  // Three of the five rules remain, in their order. One goes for its path (Odd\) and one for its
  // regex (c\). The "none" rule stays although its regex ends in a backslash, because that regex
  // is not written at all.
  EXPECT_EQ(class_rules_json(rules),
            "[[[\"Work\"], {\"type\": \"regex\", \"regex\": \"a\", \"ignore_case\": false}], "
            "[[\"Off\"], {\"type\": \"none\", \"ignore_case\": false}], "
            "[[\"Media\"], {\"type\": \"regex\", \"regex\": \"d\", \"ignore_case\": true}]]");
  WindowAfk p;
  p.window_bucket_id = "w";
  // One bad segment drops the whole path. Cutting it to ["Work"] would name a different category.
  p.common.category_filter = {{"Work", R"(x\)"}, {"Media"}};
  EXPECT_EQ(query(p),
            "events = flood(query_bucket(find_bucket(\"w\")));\n"
            "events = filter_keyvals(events, \"$category\", [[\"Media\"]])");
}

// The expected steps for one browser bucket: `key` goes into the variable names, `id` into
// query_bucket, and `names` is a finished list. The block starts with a line break and ends
// without a semicolon, so callers put the ";" between blocks. `id` is pasted in unescaped and must
// hold no quote or trailing backslash.
std::string browser_block(const std::string& key, const std::string& id, const std::string& names) {
  return "\nevents_" + key + " = flood(query_bucket(\"" + id + "\"));\nwindow_" + key +
         " = filter_keyvals(events, \"app\", " + names + ");\nevents_" + key +
         " = filter_period_intersect(events_" + key + ", window_" + key + ");\nevents_" + key +
         " = split_url_events(events_" + key +
         ");\nbrowser_events = concat(browser_events, events_" + key +
         ");\nbrowser_events = sort_by_timestamp(browser_events)";
}

// Compared as text, so the order of the names and the commas without spaces count.
const std::string kChromeNames =
    R"(["Google Chrome","Google-chrome","chrome.exe","google-chrome-stable","Chromium",)"
    R"("Chromium-browser","Chromium-browser-chromium","chromium.exe","Google-chrome-beta",)"
    R"("Google-chrome-unstable","Brave-browser"])";
const std::string kFirefoxNames =
    R"(["Firefox","Firefox.exe","firefox","firefox.exe","Firefox Developer Edition",)"
    R"("firefoxdeveloperedition","Firefox-esr","Firefox Beta","Nightly","org.mozilla.firefox"])";

TEST(CanonicalQuery, BrowserBucketsWithAudibleTime) {
  WindowAfk p = desktop_form();
  p.common.class_rules.clear();
  p.common.browser_bucket_ids = {"zv-watcher-web-chrome_host", "zv-watcher-web-firefox_host"};
  // The audible time comes from browser_events, so the steps must follow all browser blocks, and
  // it must join not_afk before the final intersection uses it.
  EXPECT_EQ(query(p),
            "events = flood(query_bucket(find_bucket(\"zv-watcher-window_host\")));\n"
            "not_afk = flood(query_bucket(find_bucket(\"zv-watcher-afk_host\")));\n"
            "not_afk = filter_keyvals(not_afk, \"status\", [\"not-afk\"]);\n"
            "browser_events = [];" +
                browser_block("chrome", "zv-watcher-web-chrome_host", kChromeNames) + ";" +
                browser_block("firefox", "zv-watcher-web-firefox_host", kFirefoxNames) +
                ";\n"
                "audible_events = filter_keyvals(browser_events, \"audible\", [true]);\n"
                "not_afk = period_union(not_afk, audible_events);\n"
                "events = filter_period_intersect(events, not_afk)");
}

TEST(CanonicalQuery, BrowserRowsPerId) {
  WindowAfk p;
  p.window_bucket_id = "w";
  // One id holding several keys gives its blocks in table order; an id without a key adds
  // nothing; audible time needs the AFK filter that defines not_afk.
  p.common.browser_bucket_ids = {"edge-opera", "safari"};
  p.common.audible_as_active = true;
  // "edge-opera" contains both keys. The opera block comes first although "edge" stands first in
  // the id, and both blocks read the same bucket.
  EXPECT_EQ(query(p),
            "events = flood(query_bucket(find_bucket(\"w\")));\nbrowser_events = [];" +
                browser_block("opera", "edge-opera", R"(["opera.exe","Opera"])") + ";" +
                browser_block("edge", "edge-opera", R"(["msedge.exe","Microsoft Edge"])"));
  // The second id does contain a key, but its trailing backslash makes it unwritable, so it adds
  // no block either. The empty browser_events list is still written, with its semicolon.
  p.common.browser_bucket_ids = {"safari", R"(chrome\)"};
  EXPECT_EQ(query(p), "events = flood(query_bucket(find_bucket(\"w\")));\nbrowser_events = [];");
  p.common.browser_bucket_ids = {"brave"};
  EXPECT_EQ(query(p), "events = flood(query_bucket(find_bucket(\"w\")));\nbrowser_events = [];" +
                          browser_block("brave", "brave", R"(["brave.exe"])"));
}

TEST(CanonicalQuery, AppBucketForm) {
  AppBucket p;
  p.app_bucket_id = "apps";
  p.common = desktop_form().common;
  // The copied options also switch on the AFK filter and audible time, and a browser bucket is
  // added. None of them shows in the expected text: the app form takes only the class rules and
  // the category filter from the common options.
  p.common.browser_bucket_ids = {"chrome"};
  p.common.category_filter = {{"Work"}};
  EXPECT_EQ(query(p),
            "events = flood(query_bucket(find_bucket(\"apps\")));\n"
            "events = merge_events_by_keys(events, [\"app\"]);\n"
            "events = categorize(events, [[[\"Work\", \"Programming\"], {\"type\": \"regex\", "
            "\"regex\": \"GitHub|vim\", \"ignore_case\": true}]]);;\n"
            "events = filter_keyvals(events, \"$category\", [[\"Work\"]])");
}

// The table of tests/data/canonical_queries.json, which the dashboard's builder is tested against
// too (tests/webui/canonical_query.test.mjs): both builders give the same text for each case.
std::vector<std::string> strings(const models::Json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

// Turns the "params" of one table row into the struct the builder takes. A row needs
// app_bucket_id, or else both window_bucket_id and afk_bucket_id; the other keys may be absent. If
// app_bucket_id is present it decides the form, and window keys are not looked at.
CanonicalQueryParams params_of(const models::Json& p) {
  CommonQueryOptions common;
  if (p.contains("browser_bucket_ids"))
    common.browser_bucket_ids = strings(p["browser_bucket_ids"]);
  if (p.contains("class_rules")) {
    for (const auto& rule : p["class_rules"]) {
      const models::Json& form = rule.at(std::size_t{1});
      // A rule without a regex member, as a "none" rule may be, gets an empty one.
      CategorySpec category{form["type"].get<std::string>(),
                            form.contains("regex") ? form["regex"].get<std::string>() : "",
                            form["ignore_case"].get<bool>()};
      // A plain literal 0 could also convert to a null pointer, so the typed index makes clear
      // that an array position is meant.
      common.class_rules.emplace_back(strings(rule.at(std::size_t{0})), category);
    }
  }
  if (p.contains("category_filter")) {
    for (const auto& path : p["category_filter"]) common.category_filter.push_back(strings(path));
  }
  // contains() is asked first so that a key the row lacks is not indexed; an absent flag counts as
  // false.
  common.afk_filter = p.contains("afk_filter") && p["afk_filter"].get<bool>();
  common.audible_as_active = p.contains("audible_as_active") && p["audible_as_active"].get<bool>();
  if (p.contains("app_bucket_id")) return AppBucket{p["app_bucket_id"].get<std::string>(), common};
  WindowAfk window;
  window.window_bucket_id = p["window_bucket_id"].get<std::string>();
  window.afk_bucket_id = p["afk_bucket_id"].get<std::string>();
  // Whether the key is present matters, not just its value: "" sets an empty pattern, which still
  // writes the regex steps.
  if (p.contains("always_active_pattern")) {
    window.always_active_pattern = p["always_active_pattern"].get<std::string>();
  }
  window.common = std::move(common);
  return window;
}

TEST(CanonicalQuery, SharedTableWithTheDashboard) {
  auto text = platform::read_text_file(ZV_SOURCE_DIR "/tests/data/canonical_queries.json");
  ASSERT_TRUE(text) << text.error().text();
  auto table = models::parse_json(*text);
  ASSERT_TRUE(table) << table.error().text();
  // Without this check an empty table would pass, since the loop would compare nothing.
  ASSERT_FALSE(table->empty());
  for (const auto& c : *table) {
    // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
    // failed.
    EXPECT_EQ(query(params_of(c["params"])), c["query"].get<std::string>())
        << c["name"].get<std::string>();
  }
}

}  // namespace
}  // namespace zv::client
