/*
 * Checks privacy filtering in two stages: reading a rule list from JSON text, then running the
 * rules over an event. Two tables drive most of it. One pairs a text with a rule count or an exact
 * error message, the other pairs rules and event data with the data expected afterwards. The
 * second table sends its rules through the parser too, so they must be valid there. Rules the
 * parser refuses are built by hand in separate tests, which also look at the compiled patterns
 * kept between calls.
 */
#include "datastore/privacy_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/json.h"

namespace zv::datastore {
namespace {

using models::Json;

// Only faults found while reading the JSON carry this prefix. Faults found by the later check of
// each rule, such as a missing replacement or a bad regex, are returned bare, so those cases spell
// out their whole message without it.
std::string prefixed(const std::string& reader_error) {
  return "Failed to parse privacy filter rules: " + reader_error;
}

// One text for the parser with its expected result. An accepted text is judged by its number of
// rules and a refused one by its message, so just one of the last two fields matters in a given
// case.
struct ParseCase {
  // The constructor exists for its default count: refused cases can leave the number of rules out,
  // as it is not looked at for them.
  ParseCase(std::string n, std::string t, std::string e, std::size_t r = 0)
      : name(std::move(n)), text(std::move(t)), error(std::move(e)), rules(r) {}
  std::string name;
  std::string text;
  std::string error;  // empty: the text is accepted
  std::size_t rules;
};

// The table's tests are registered under the prefix "Texts/", so the plain TEST further down can
// use the same suite name without a clash.
class ParseRulesTest : public ::testing::TestWithParam<ParseCase> {};

// Follows either branch of the result. The message is compared as a whole, position included, so
// rewording an error or moving the point where it is detected breaks the matching cases.
TEST_P(ParseRulesTest, ReadsOrRefusesWithTheFirstFault) {
  const ParseCase& c = GetParam();
  auto rules = parse_privacy_filter_rules(c.text);
  if (c.error.empty()) {
    // The streamed part is evaluated only when the assertion fails. That matters here, because
    // calling error() on a result that holds a value is undefined behaviour.
    ASSERT_TRUE(rules.has_value()) << rules.error();
    EXPECT_EQ(rules->size(), c.rules);
  } else {
    ASSERT_FALSE(rules.has_value());
    EXPECT_EQ(rules.error().text(), c.error);
  }
}

// Far deeper than the limit, so reading stops partway through. In the TooDeep text the list and
// the rule object are levels 1 and 2 and the first of these brackets, level 3, is at column 22.
// Level 129 is therefore at column 22 + 126 = 148, the position the error reports.
const std::string kDeep = std::string(200, '[') + std::string(200, ']');

// A one-rule list nested `levels` deep in all: the list, the rule object and an unknown key's
// arrays.
std::string nested_rules(std::size_t levels) {
  // Two levels are used up by the list and the rule object, so `levels` must be at least 2 or the
  // unsigned subtraction wraps. With 129 there are 127 arrays, the first at column 64 and the
  // innermost at column 190, where the error is expected. With 128 the text just passes, which
  // also shows that the limit counts values under unknown keys.
  return R"([{"enabled":true,"field":"t","pattern":"a","action":"drop","x":)" +
         std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}]";
}

// Reading comes before checking, and the first fault decides. A list with a broken pattern in its
// first rule and no field in its second reports the pattern; a redact rule lacking both
// replacement and field reports the replacement. Disabled rules are checked like enabled ones.
// Columns count from 1, and a wrong scalar is reported at its last character: in `[true]` that is
// column 5. The array form needs exactly six elements: five give a length error, a seventh gives
// "trailing characters". The lambda at the end names the tests, so case names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseRulesTest,
    ::testing::Values(
        ParseCase{"EmptyList", " [ ] \n", "", 0},
        ParseCase{"ObjectForm",
                  R"([{"enabled":true,"bucket_prefix":null,"field":"title","pattern":"a",)"
                  R"("action":"drop","extra":[1,{"x":null}]}])",
                  "", 1},
        ParseCase{"ArrayFormAndVariantObject",
                  R"([[false,"aw",  "t","b",{"redact":null},"X"],)"
                  R"({"enabled":true,"field":"t","pattern":"c","action":"drop"}])",
                  "", 2},
        ParseCase{
            "DropWithReplacementAccepted",
            R"([{"enabled":true,"field":"t","pattern":"a","action":"drop","replacement":"R"}])", "",
            1},
        ParseCase{"NotAnArrayObject", R"({"enabled":true})",
                  prefixed("invalid type: map, expected a sequence at line 1 column 1")},
        ParseCase{
            "NotAnArrayString", R"("rules")",
            prefixed("invalid type: string \"rules\", expected a sequence at line 1 column 7")},
        ParseCase{"NotAnArrayNull", "null",
                  prefixed("invalid type: null, expected a sequence at line 1 column 4")},
        ParseCase{"EmptyText", "", prefixed("EOF while parsing a value at line 1 column 0")},
        ParseCase{"TrailingText", "[] x", prefixed("trailing characters at line 1 column 4")},
        ParseCase{"MissingEnabled", R"([{"pattern":"a","action":"drop","field":"t"}])",
                  prefixed("missing field `enabled` at line 1 column 44")},
        ParseCase{"MissingPatternBeforeAction", "[\n  {\"enabled\": true}\n]",
                  prefixed("missing field `pattern` at line 2 column 19")},
        ParseCase{"Duplicate", R"([{"enabled":true,"enabled":false}])",
                  prefixed("duplicate field `enabled` at line 1 column 26")},
        ParseCase{"EnabledNotBoolean", R"([{"enabled":1}])",
                  prefixed("invalid type: integer `1`, expected a boolean at line 1 column 13")},
        ParseCase{"PatternNotString", R"([{"enabled":true,"pattern":null}])",
                  prefixed("invalid type: null, expected a string at line 1 column 31")},
        ParseCase{"FieldNotString", R"([{"enabled":true,"field":-2.5}])",
                  prefixed("invalid type: floating point `-2.5`, expected a string at line 1 "
                           "column 29")},
        ParseCase{"UnknownAction", R"([{"enabled":true,"pattern":"a","action":"Drop"}])",
                  prefixed("unknown variant `Drop`, expected `drop` or `redact` at line 1 column "
                           "46")},
        ParseCase{"RuleNotObject", R"([true])",
                  prefixed("invalid type: boolean `true`, expected struct PrivacyFilterRule at "
                           "line 1 column 5")},
        ParseCase{"ShortArrayForm", R"([[true,null,"t","a","drop"]])",
                  prefixed("invalid length 5, expected struct PrivacyFilterRule with 6 elements at "
                           "line 1 column 27")},
        ParseCase{"TooDeep", R"([{"enabled":true,"x":)" + kDeep + "}]",
                  prefixed("recursion limit exceeded at line 1 column 148")},
        ParseCase{"HundredAndTwentyEightLevelsAccepted", nested_rules(128), "", 1},
        ParseCase{"HundredAndTwentyNineLevelsRefused", nested_rules(129),
                  prefixed("recursion limit exceeded at line 1 column 190")},
        ParseCase{"BadJson", R"([{"enabled":true,}])",
                  prefixed("trailing comma at line 1 column 18")},
        // The syntax and value faults a stored text can have, each with its text and position.
        ParseCase{"RepeatedUnknownKeyPassed",
                  R"([{"x":1,"x":[2],"enabled":true,"field":"t","pattern":"a","action":"drop"}])",
                  "", 1},
        ParseCase{"SevenElements", R"([[true,null,"t","a","drop",null,1]])",
                  prefixed("trailing characters at line 1 column 33")},
        ParseCase{"MissingComma", R"([[true null]])",
                  prefixed("expected `,` or `]` at line 1 column 8")},
        ParseCase{"MissingColon", R"([{"enabled" true}])",
                  prefixed("expected `:` at line 1 column 13")},
        ParseCase{"KeyNotString", R"([{1:2}])",
                  prefixed("key must be a string at line 1 column 3")},
        ParseCase{"ObjectNotClosed", R"([{"enabled":true "x":1}])",
                  prefixed("expected `,` or `}` at line 1 column 18")},
        ParseCase{"EndsInList", "[", prefixed("EOF while parsing a list at line 1 column 1")},
        ParseCase{"EndsAfterComma", "[[true,",
                  prefixed("EOF while parsing a value at line 1 column 7")},
        ParseCase{"EndsInObject", R"([{"enabled")",
                  prefixed("EOF while parsing an object at line 1 column 11")},
        ParseCase{"EndsInString", R"([{"enab)",
                  prefixed("EOF while parsing a string at line 1 column 7")},
        ParseCase{"TrailingCommaInList", R"([[true,],1])",
                  prefixed("trailing comma at line 1 column 8")},
        ParseCase{"BareWord", R"([{"enabled":yes}])",
                  prefixed("expected value at line 1 column 13")},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF[]", prefixed("expected value at line 1 column 1")},
        ParseCase{"LeadingZero", "[01]",
                  prefixed("invalid type: integer `0`, expected struct PrivacyFilterRule at line 1 "
                           "column 2")},
        ParseCase{"BadNumber", R"([{"enabled":-x}])",
                  prefixed("invalid number at line 1 column 14")},
        ParseCase{"NegativeZero", R"([{"enabled":-0}])",
                  prefixed("invalid type: integer `0`, expected a boolean at line 1 column 14")},
        ParseCase{"Exponent", R"([{"enabled":1.5e3}])",
                  prefixed("invalid type: floating point `1500.0`, expected a boolean at line 1 "
                           "column 17")},
        ParseCase{"BeyondSixtyFourBits", R"([{"enabled":18446744073709551616}])",
                  prefixed("invalid type: floating point `1.8446744073709552e19`, expected a "
                           "boolean at line 1 column 32")},
        ParseCase{"NumberOutOfRange", R"([{"enabled":1e400}])",
                  prefixed("number out of range at line 1 column 17")},
        ParseCase{"BadEscape", R"([{"enabled":"\x"}])",
                  prefixed("invalid escape at line 1 column 15")},
        ParseCase{"ControlCharacter", "[{\"enabled\":\"a\tb\"}]",
                  prefixed("control character (\\u0000-\\u001F) found while parsing a string at "
                           "line 1 column 15")},
        ParseCase{"LoneLeadingSurrogate", R"([{"enabled":"\ud800"}])",
                  prefixed("unexpected end of hex escape at line 1 column 20")},
        ParseCase{"LeadingSurrogateBeforeOther", R"([{"enabled":"\ud800\u0041"}])",
                  prefixed("lone leading surrogate in hex escape at line 1 column 25")},
        ParseCase{"LoneTrailingSurrogate", R"([{"enabled":"\udc00"}])",
                  prefixed("lone leading surrogate in hex escape at line 1 column 19")},
        ParseCase{"InvalidUtf8", "[{\"enabled\":\"a\xff\"}]",
                  prefixed("invalid UTF-8 in string at line 1 column 15")},
        ParseCase{"StringShownWithDebugEscapes", R"([{"enabled":"a\u0000\u200b"}])",
                  prefixed("invalid type: string \"a\\0\\u{200b}\", expected a boolean at line 1 "
                           "column 27")},
        ParseCase{"VariantWithValue", R"([{"enabled":true,"pattern":"a","action":{"drop":1}}])",
                  prefixed("invalid type: integer `1`, expected unit variant at line 1 column 49")},
        ParseCase{"VariantWithoutName", R"([{"enabled":true,"pattern":"a","action":{}}])",
                  prefixed("expected a variant name, `drop` or `redact` at line 1 column 42")},
        ParseCase{
            "UnknownVariantObject", R"([{"enabled":true,"pattern":"a","action":{"Drop":null}}])",
            prefixed("unknown variant `Drop`, expected `drop` or `redact` at line 1 column 47")},
        ParseCase{"ActionNotText", R"([{"enabled":true,"pattern":"a","action":7}])",
                  prefixed("invalid type: integer `7`, expected enum PrivacyFilterAction at line 1 "
                           "column 41")},
        ParseCase{"RedactWithoutReplacement",
                  R"([{"enabled":true,"field":"t","pattern":"p1","action":"redact"}])",
                  "Redact rule with pattern p1 is missing `replacement` — add a non-empty "
                  "replacement string or use action=drop"},
        ParseCase{
            "RedactEmptyReplacement",
            R"([{"enabled":true,"field":"t","pattern":"p1","action":"redact","replacement":""}])",
            "Redact rule with pattern p1 is missing `replacement` — add a non-empty "
            "replacement string or use action=drop"},
        ParseCase{"RedactMissingBothReportsReplacement",
                  R"([{"enabled":true,"pattern":"p1","action":"redact"}])",
                  "Redact rule with pattern p1 is missing `replacement` — add a non-empty "
                  "replacement string or use action=drop"},
        ParseCase{"RedactWithoutField",
                  R"([{"enabled":true,"pattern":"p2","action":"redact","replacement":"R"}])",
                  "Redact rule with pattern p2 is missing `field` — specify which data field to "
                  "redact (e.g. \"title\")"},
        ParseCase{"DropWithoutField", R"([{"enabled":true,"pattern":"p3","action":"drop"}])",
                  "Drop rule with pattern p3 is missing `field` — without a field path the "
                  "pattern is never evaluated and every event in the matching bucket is dropped "
                  "(specify a dotted field path, e.g. \"title\")"},
        ParseCase{"DisabledRuleWithInvalidPattern",
                  R"([{"enabled":false,"field":"t","pattern":"(a","action":"drop"}])",
                  "Rule with pattern (a has an invalid regex: missing ): (a"},
        ParseCase{"LookAroundRefused",
                  R"J([{"enabled":true,"field":"t","pattern":"a(?=b)","action":"drop"}])J",
                  "Rule with pattern a(?=b) has an invalid regex: invalid perl operator: (?="},
        ParseCase{"FirstFaultDecides",
                  R"([{"enabled":true,"field":"t","pattern":"(x","action":"drop"},)"
                  R"({"enabled":true,"pattern":"y","action":"drop"}])",
                  "Rule with pattern (x has an invalid regex: missing ): (x"}),
    [](const auto& info) { return info.param.name; });

// Covers what the table above does not look at, the values in the parsed rules. The first rule
// lists its keys in an order unlike the struct's, so fields must be matched by name. The second
// uses the array form, where position decides: enabled, bucket_prefix, field, pattern, action,
// replacement.
TEST(ParseRulesTest, KeepsTheFieldsOfEachForm) {
  auto rules = parse_privacy_filter_rules(
      R"([{"replacement":"\u00e9\n","action":{"redact":null},"pattern":"p","field":"a.b",)"
      R"("bucket_prefix":"","enabled":true},[false,null,"f","q","drop",null]])");
  ASSERT_TRUE(rules.has_value()) << rules.error();
  ASSERT_EQ(rules->size(), 2u);
  const PrivacyFilterRule& a = (*rules)[0];
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.bucket_prefix, "");
  EXPECT_EQ(a.field, "a.b");
  EXPECT_EQ(a.pattern, "p");
  // The object form {"redact":null} gives the same action as the plain string "redact".
  EXPECT_EQ(a.action, PrivacyFilterAction::Redact);
  EXPECT_EQ(a.replacement, "\xc3\xa9\n");
  // The parser does compile each pattern to check it, but discards the result. This slot is filled
  // only when the rule is first applied to a string.
  EXPECT_EQ(a.compiled, nullptr);
  const PrivacyFilterRule& b = (*rules)[1];
  EXPECT_FALSE(b.enabled);
  // A null in an optional position gives an empty optional, the same as leaving the key out of the
  // object form.
  EXPECT_FALSE(b.bucket_prefix.has_value());
  EXPECT_EQ(b.field, "f");
  EXPECT_EQ(b.pattern, "q");
  EXPECT_EQ(b.action, PrivacyFilterAction::Drop);
  EXPECT_FALSE(b.replacement.has_value());
}

// --- apply_privacy_filters ---

struct ApplyCase {
  std::string name;
  std::string rules;  // the setting's text
  std::string bucket_id;
  std::string data;      // the event's data
  std::string expected;  // the data afterwards, or "dropped"
};

// Like the parse suite, this one is registered under a prefix, "Rules/", and so can share its name
// with the plain tests below.
class ApplyRulesTest : public ::testing::TestWithParam<ApplyCase> {};

// Parses the rules, applies them to one event and compares what is left. A rules text the parser
// refuses stops the test at the first assertion, before any filter has run.
TEST_P(ApplyRulesTest, DropsRedactsOrKeeps) {
  const ApplyCase& c = GetParam();
  auto rules = parse_privacy_filter_rules(c.rules);
  ASSERT_TRUE(rules.has_value()) << rules.error();
  models::Event event;
  // The id, time and duration get distinctive values so that the comparisons at the end can show
  // that filtering touches nothing but the data. The time has digits down to the nanosecond, so
  // any rounding would show.
  event.id = 7;
  event.timestamp = models::datetime_from_unix_nanos(1'700'000'000'123'456'789);
  event.duration = models::duration_from_millis(1500);
  event.data = models::parse_json(c.data).value();
  // The event is taken by value, so the local one keeps its original fields for the comparisons
  // below. The rule list is taken by reference, because applying a rule may fill its compiled
  // slot.
  auto result = apply_privacy_filters(*rules, c.bucket_id, event);
  // The bare word is not valid JSON, so it cannot be confused with the data a case expects.
  if (c.expected == "dropped") {
    EXPECT_FALSE(result.has_value());
    return;
  }
  ASSERT_TRUE(result.has_value());
  // Both sides are compared as parsed values, so the spacing and escapes used in a case's text do
  // not matter.
  EXPECT_TRUE(models::json_equals(result->data, models::parse_json(c.expected).value())) << result->data.dump();
  EXPECT_EQ(result->id, event.id);
  EXPECT_EQ(result->timestamp, event.timestamp);
  EXPECT_EQ(result->duration, event.duration);
}

// The arguments are pasted into the JSON text unescaped. A regex backslash must therefore be
// doubled: `^\\w+$` in a raw string reaches the engine as `^\w+$`. The prefix is pasted without
// quotes around it, so that null can be the default; a caller giving a string has to supply the
// quotes as well.
std::string drop_rule(const std::string& field, const std::string& pattern,
                      const std::string& prefix = "null") {
  return R"({"enabled":true,"action":"drop","field":")" + field + R"(","pattern":")" + pattern +
         R"(","bucket_prefix":)" + prefix + "}";
}
// Unlike drop_rule it sets no bucket_prefix, so the rule covers every bucket. The arguments are
// pasted in unescaped here too.
std::string redact_rule(const std::string& field, const std::string& pattern,
                        const std::string& replacement) {
  return R"({"enabled":true,"action":"redact","field":")" + field + R"(","pattern":")" + pattern +
         R"(","replacement":")" + replacement + R"("})";
}

// Rules run in list order on the data as earlier rules left it: "abc" becomes "XYZ", which the
// next rule's `^XYZ$` then turns into "DONE". A path that meets an array, a number or a missing
// key makes the rule skip the event instead of failing. In the escaping cases JSON decoding comes
// first: `^\\\\w$` reaches the engine as `^\\w$`, a literal backslash followed by w, and must not
// be widened to a word class. The same holds for \w between \Q and \E, so the é there is kept.
INSTANTIATE_TEST_SUITE_P(
    Rules, ApplyRulesTest,
    ::testing::Values(
        ApplyCase{"NoRules", "[]", "b", R"({"title":"abc"})", R"({"title":"abc"})"},
        ApplyCase{"UnanchoredSearch", "[" + drop_rule("title", "abc") + "]", "b",
                  R"({"title":"xabcx"})", "dropped"},
        ApplyCase{"AnchoredPatternNoMatch", "[" + drop_rule("title", "^abc$") + "]", "b",
                  R"({"title":"xabcx"})", R"({"title":"xabcx"})"},
        ApplyCase{"CaseSensitive", "[" + drop_rule("title", "abc") + "]", "b", R"({"title":"ABC"})",
                  R"({"title":"ABC"})"},
        ApplyCase{"PrefixCovers", "[" + drop_rule("t", "a", "\"abc\"") + "]", "abc_host",
                  R"({"t":"a"})", "dropped"},
        ApplyCase{"PrefixCaseSensitive", "[" + drop_rule("t", "a", "\"abc\"") + "]", "ABC_host",
                  R"({"t":"a"})", R"({"t":"a"})"},
        ApplyCase{"PrefixLongerThanId", "[" + drop_rule("t", "a", "\"abc\"") + "]", "ab",
                  R"({"t":"a"})", R"({"t":"a"})"},
        ApplyCase{"EmptyPrefixCoversAll", "[" + drop_rule("t", "a", "\"\"") + "]", "anything",
                  R"({"t":"a"})", "dropped"},
        ApplyCase{"RedactReplacesWholeText", "[" + redact_rule("title", "abc", "XYZ") + "]", "b",
                  R"({"title":"xabcx","other":1})", R"({"title":"XYZ","other":1})"},
        ApplyCase{"NestedPathMatches", "[" + drop_rule("a.b", "s") + "]", "b",
                  R"({"a":{"b":"yes"}})", "dropped"},
        ApplyCase{"PathThroughArraySkips", "[" + drop_rule("a.b", "s") + "]", "b",
                  R"({"a":[{"b":"s"}]})", R"({"a":[{"b":"s"}]})"},
        ApplyCase{"NumberAtPathSkips", "[" + drop_rule("a.b", "1") + "]", "b", R"({"a":{"b":1}})",
                  R"({"a":{"b":1}})"},
        ApplyCase{"MissingKeySkips", "[" + drop_rule("title", "x") + "]", "b", R"({"app":"x"})",
                  R"({"app":"x"})"},
        ApplyCase{"EmptySegmentIsAKey", "[" + drop_rule("a..b", "z") + "]", "b",
                  R"({"a":{"":{"b":"z"}}})", "dropped"},
        ApplyCase{
            "SecondRedactSeesFirst",
            "[" + redact_rule("t", "abc", "XYZ") + "," + redact_rule("t", "^XYZ$", "DONE") + "]",
            "b", R"({"t":"abc"})", R"({"t":"DONE"})"},
        ApplyCase{"DropAfterRedactStillDrops",
                  "[" + redact_rule("t", "abc", "XYZ") + "," + drop_rule("t", "XYZ") + "]", "b",
                  R"({"t":"abc"})", "dropped"},
        ApplyCase{"DisabledRuleSkipped",
                  R"([{"enabled":false,"action":"drop","field":"t","pattern":"a"}])", "b",
                  R"({"t":"a"})", R"({"t":"a"})"},
        ApplyCase{"UnicodeClasses", "[" + drop_rule("t", "\\\\p{Greek}") + "]", "b",
                  R"({"t":"x\u03bbx"})", "dropped"},
        // \d \s \w and their negations are Unicode classes, in and out of brackets.
        ApplyCase{"WordClassIsUnicode", "[" + drop_rule("t", R"(^\\w+$)") + "]", "b",
                  R"({"t":"J\u00fcrgen"})", "dropped"},
        ApplyCase{"WordClassInBracketsIsUnicode", "[" + drop_rule("t", R"(^[\\w.]+$)") + "]", "b",
                  R"({"t":"j\u00fcrgen.b\u03bb"})", "dropped"},
        ApplyCase{"NonWordIsUnicode", "[" + drop_rule("t", R"(\\W)") + "]", "b",
                  R"({"t":"\u00e9\u4e2d"})", R"({"t":"\u00e9\u4e2d"})"},
        ApplyCase{"DigitClassIsUnicode", "[" + drop_rule("t", R"(^\\d$)") + "]", "b",
                  R"({"t":"\u0663"})", "dropped"},
        ApplyCase{"SpaceClassIsUnicode", "[" + drop_rule("t", R"(a\\sb)") + "]", "b",
                  R"({"t":"a\u00a0b"})", "dropped"},
        ApplyCase{"NonSpaceIsUnicode", "[" + drop_rule("t", R"(a\\Sb)") + "]", "b",
                  R"({"t":"a\u2003b"})", R"({"t":"a\u2003b"})"},
        ApplyCase{"EscapedBackslashStaysLiteral", "[" + drop_rule("t", R"(^\\\\w$)") + "]", "b",
                  R"({"t":"\\w"})", "dropped"},
        ApplyCase{"QuotedTextStaysLiteral", "[" + drop_rule("t", R"(\\Q\\w\\E)") + "]", "b",
                  R"({"t":"\u00e9"})", R"({"t":"\u00e9"})"},
        ApplyCase{"DotStopsAtLineBreak", "[" + drop_rule("t", "a.b") + "]", "b", R"({"t":"a\nb"})",
                  R"({"t":"a\nb"})"}),
    [](const auto& info) { return info.param.name; });

// Without a field the pattern is not consulted at all. The drop rule removes the event although
// "never" does not occur in it, and the redact rule leaves "x" alone although its pattern would
// match.
TEST(ApplyRulesTest, RuleWithoutFieldDropsEverythingOrIsSkipped) {
  // Such rules never come out of parse_privacy_filter_rules; built by hand they still behave.
  PrivacyFilterRule drop;
  drop.enabled = true;
  drop.pattern = "never";
  drop.action = PrivacyFilterAction::Drop;
  PrivacyFilterRule redact;
  redact.enabled = true;
  redact.pattern = "x";
  redact.action = PrivacyFilterAction::Redact;
  redact.replacement = "R";
  models::Event event;
  event.data = Json{{"t", "x"}};
  // The rules go into a named vector because apply_privacy_filters takes a non-const reference,
  // which a temporary cannot bind to.
  std::vector<PrivacyFilterRule> redacts{redact};
  auto kept = apply_privacy_filters(redacts, "b", event);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->data["t"], "x");
  std::vector<PrivacyFilterRule> drops{drop};
  EXPECT_FALSE(apply_privacy_filters(drops, "b", event).has_value());
}

TEST(ApplyRulesTest, CompilesEachPatternOnceAtFirstUse) {
  // One bad pattern refuses the whole list, the good first rule included, so a broken pattern
  // cannot reach the filter by way of the parser.
  auto rules = parse_privacy_filter_rules("[" + drop_rule("t", "a") + "," +
                                          R"({"enabled":true,"action":"drop","field":"t",)"
                                          R"("pattern":"(bad"}])");
  // The second pattern would be refused by the parser; put a broken one in by hand.
  ASSERT_FALSE(rules.has_value());
  auto good = parse_privacy_filter_rules("[" + drop_rule("t", "a") + "]");
  ASSERT_TRUE(good.has_value());
  std::vector<PrivacyFilterRule> list = *good;
  // The copy must be made before the rule is first used. Copies share the compiled slot, so a
  // later copy would keep the expression for `a`, and its new pattern would not be compiled.
  PrivacyFilterRule broken = list[0];
  broken.pattern = "(bad";
  // The broken rule goes in front, so that the good rule behind it also shows that a pattern that
  // fails to compile does not end the run.
  list.insert(list.begin(), broken);
  models::Event event;
  event.data = Json{{"t", "zzz"}};
  // "zzz" contains no `a`, so the good rule does not match, and the broken one is passed over.
  // Both rules have still reached the compile step, because the field they name holds a string.
  EXPECT_TRUE(apply_privacy_filters(list, "b", event).has_value());
  // The slot is filled even when compiling failed; it then holds no expression. That records the
  // attempt, so a broken pattern is not compiled again for each event.
  ASSERT_NE(list[0].compiled, nullptr);
  ASSERT_NE(list[1].compiled, nullptr);
  // Holding a copy of the pointer keeps the first object alive. A recompiled one could then not
  // land at the same address, which makes the equality check at the end reliable.
  auto first_slot = list[1].compiled;
  event.data = Json{{"t", "a"}};
  // The data now matches the good rule, so the event is dropped even though the broken rule comes
  // first in the list.
  EXPECT_FALSE(apply_privacy_filters(list, "b", event).has_value());
  EXPECT_EQ(list[1].compiled, first_slot);  // not compiled again
}

}  // namespace
}  // namespace zv::datastore
