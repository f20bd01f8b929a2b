/*
 * Checks the record reader kit by running small readers over whole texts and comparing the values
 * or the full error texts, positions included. PairReader is the main subject, in object form,
 * array form and inside a ListReader. TrailingPairReader covers the other choice for surplus
 * elements, and kStored repeats cases under the options used for stored documents. An expected
 * column is the place where the reader or parser gave up, so it depends on the exact spelling of
 * the input.
 */
#include "models/record_reader.h"

#include <gtest/gtest.h>

#include "models/json_forms.h"

namespace zv::models {
namespace {

// An info record whose skipped key holds arrays, so that the text is `levels` deep in all.
std::string info_nested(size_t levels) {
  // The record's own object is one level, so levels - 1 arrays go inside it: info_nested(3) puts
  // [[]] under "x". levels must be at least 1, or the subtraction wraps.
  std::string inner(levels - 1, '[');
  inner += std::string(levels - 1, ']');
  return R"({"hostname":"h","version":"v","testing":false,"device_id":"d","x":)" + inner + "}";
}

TEST(RecordReader, DepthLimitIsTheCallersAndDefaultsToTheServers) {
  // The limit is inclusive: a text exactly that deep is read, and one more level fails.
  EXPECT_TRUE(read_info_json(info_nested(kJsonMaxDepth)).has_value());
  auto too_deep = read_info_json(info_nested(kJsonMaxDepth + 1));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().description, "recursion limit exceeded");

  EXPECT_TRUE(read_info_json(info_nested(127), 127).has_value());
  auto over = read_info_json(info_nested(128), 127);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().description, "recursion limit exceeded");
}

// A record of two fields built from the kit alone, as code outside models/ builds its readers.
struct Pair {
  std::string name;
  // The default is what a reader returns for an object without "on", since PairReader does not
  // require that key.
  bool on = false;
};

constexpr std::array<std::string_view, 2> kPairFields = {"name", "on"};

// Both fields are scalars, so read_field finishes them itself and field_done keeps its empty
// default.
class PairReader : public RecordReader {
 public:
  PairReader() : RecordReader(kPairFields, "struct Pair", "struct Pair with 2 elements") {}
  Pair take() { return std::move(pair_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    return index == 0 ? read_text_field(ev, pair_.name) : read_bool_field(ev, pair_.on);
  }
  Step finish(std::optional<size_t> length) override {
    // The array form needs both elements, though the object form may leave out "on": ["a"] fails
    // with length 1, while {"name":"a"} is read with on false.
    if (length) return *length < 2 ? short_array(*length) : Step::done();
    if (!seen(0)) return missing_field("name");
    return Step::done();
  }

 private:
  Pair pair_;
};

TEST(RecordReader, ReadsRecordsAndListsMadeOfTheKit) {
  // The list reader makes a new PairReader for each element, so an object with its keys in reverse
  // order and an array can stand side by side.
  auto list = read_record<ListReader<PairReader, Pair>>(R"([{"on":true,"name":"a"},["b",false]])");
  ASSERT_TRUE(list.has_value()) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "a");
  EXPECT_TRUE((*list)[0].on);
  EXPECT_EQ((*list)[1].name, "b");

  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The column is the last character of the token that caused the failure. The second "name" spans
  // columns 13 to 18, so 18 is expected; a missing field is noticed only at the closing brace,
  // column 11.
  for (const Case& c : {
           Case{R"({"on":true})", "missing field `name` at line 1 column 11"},
           Case{R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
           Case{R"(["a"])",
                "invalid length 1, expected struct Pair with 2 elements at line 1 column 5"},
           Case{R"({"name":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
           Case{"5", "invalid type: integer `5`, expected struct Pair at line 1 column 1"},
       }) {
    auto r = read_record<PairReader>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

// A record that fails extra elements as trailing characters, as the stored documents do.
class TrailingPairReader : public RecordReader {
 public:
  TrailingPairReader()
      : RecordReader(kPairFields, "struct Pair", "struct Pair with 2 elements",
                     ExtraElements::kTrailingCharacters) {}
  // Gives an empty pair, as this reader is used only for its failure.
  Pair take() { return {}; }

 protected:
  // Accepts a scalar without storing it. That is enough here, because the surplus element is
  // refused before read_field would see it.
  Step read_field(size_t, const SaxEvent&) override { return Step::more(); }
  Step finish(std::optional<size_t>) override { return Step::done(); }
};

// Three levels are few enough for short inputs to cross the limit, and skipped values do not count
// towards it.
constexpr ReadOptions kStored{.max_depth = 3, .limit_skipped = false, .texts = ErrorTexts::kShort};

TEST(RecordReader, ExtraElementsFailAsTheReaderChooses) {
  // The surplus 1 is at column 11 but the error is at 12, the closing bracket, because the
  // elements are counted to the end first.
  auto counted = read_record<PairReader>(R"(["a",true,1])");
  ASSERT_FALSE(counted.has_value());
  EXPECT_EQ(counted.error().text(),
            "invalid length 3, expected fewer elements in array at line 1 column 12");
  // Fails at column 11, the opening bracket of the third element, without reading what is inside.
  auto trailing = read_record<TrailingPairReader>(R"(["a",true,[1]])");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().text(), "trailing characters at line 1 column 11");
}

TEST(RecordReader, SkippedValuesMayNestDeeperWhenTheCallerAllows) {
  const std::string deep =
      R"({"x":)" + std::string(1000, '[') + std::string(1000, ']') + R"(,"name":"a","on":true})";
  // "x" is not a field of the pair, so its 1000 nested arrays are skipped and the fields after it
  // are still read.
  auto skipped = read_record<PairReader>(deep, kStored);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().text();
  EXPECT_EQ(skipped->name, "a");
  // Counted by default; a value some reader keeps still holds to the limit.
  EXPECT_FALSE(read_record<PairReader>(deep).has_value());
  // DomReader keeps the value, so its depth counts even under kStored: the fourth bracket, at
  // column 4, goes past the limit of 3.
  auto kept = read_record<DomReader>("[[[[1]]]]", kStored);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().text(), "recursion limit exceeded at line 1 column 4");
}

TEST(RecordReader, ShortSyntaxTextsNameTheTokenAtFault) {
  struct Case {
    std::string_view text;
    std::string_view parser;  // the parser's own wording
    std::string_view short_text;
  };
  // Each text is read with the short wording, and a row with a parser text is read again with the
  // default options. Where the input ends too early, the column is that of the last character
  // read, which is 0 for an empty text.
  for (const Case& c : {
           Case{"",
                "syntax error while parsing value - unexpected end of input; expected '[', "
                "'{', or a literal at line 1 column 0",
                "EOF while parsing a value at line 1 column 0"},
           Case{R"({"name":"a"} x)",
                "syntax error while parsing value - invalid literal; expected end of input at "
                "line 1 column 14",
                "trailing characters at line 1 column 14"},
           Case{R"({"name":"a",})",
                "syntax error while parsing object key - unexpected '}'; expected string literal "
                "at line 1 column 13",
                "trailing comma at line 1 column 13"},
           Case{"{\"name\":\"a\u0001\"}",
                "syntax error while parsing value - invalid string: control character U+0001 "
                "(SOH) must be escaped to \\u0001; expected ... at line 1 column 11",
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                "column 11"},
           Case{R"({"name":"\u00"})", "", "invalid escape at line 1 column 14"},
           Case{R"({"on":true "name":"a"})", "", "expected `,` or `}` at line 1 column 12"},
           Case{R"({"name" "a"})", "", "expected `:` at line 1 column 9"},
           Case{R"({"name":})", "", "expected value at line 1 column 9"},
           Case{R"({"name":"a","on":tru})", "", "expected value at line 1 column 21"},
           Case{R"({"name":"a","on":)", "", "EOF while parsing a value at line 1 column 17"},
           Case{R"({"name":"a")", "", "EOF while parsing an object at line 1 column 11"},
           Case{"\xEF\xBB\xBF{}", "", "expected value at line 1 column 1"},
       }) {
    auto r = read_record<PairReader>(c.text, kStored);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.short_text) << c.text;
    // Skips the second reading where no parser wording is given, or where "expected ..." marks it
    // as shortened and an exact comparison would fail.
    if (c.parser.empty() || c.parser.find("expected ...") != std::string_view::npos) continue;
    auto p = read_record<PairReader>(c.text);
    ASSERT_FALSE(p.has_value()) << c.text;
    EXPECT_EQ(p.error().text(), c.parser) << c.text;
  }
  // A string found in place of something else is shown with debug escapes.
  auto shown = read_record<PairReader>(R"({"on":"a\u0000"})", kStored);
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error().description, R"(invalid type: string "a\0", expected a boolean)");
  auto json = read_record<PairReader>(R"({"on":"a\u0000"})");
  ASSERT_FALSE(json.has_value());
  EXPECT_EQ(json.error().description, R"(invalid type: string "a\u0000", expected a boolean)");
}

// "blue" comes second on purpose: its index 1 differs from the reader's initial index 0, so a name
// that was never looked up would show.
constexpr std::array<std::string_view, 2> kColours = {"red", "blue"};

TEST(UnitVariantReader, ReadsTheNameOrTheOneKeyObject) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads "blue"
  };
  // The failing rows stop at different stages: an unknown name, a value other than null, no name
  // at all, a second key, and a start that is neither a string nor an object.
  for (const Case& c : {
           Case{R"("blue")", ""},
           Case{R"({"blue":null})", ""},
           Case{R"("green")",
                "unknown variant `green`, expected `red` or `blue` at line 1 column 7"},
           Case{R"({"blue":1})",
                "invalid type: integer `1`, expected unit variant at line 1 column 9"},
           Case{R"({})", "expected a variant name, `red` or `blue` at line 1 column 2"},
           Case{R"({"blue":null,"red":null})",
                "expected `}` after the variant at line 1 column 18"},
           Case{"7", "invalid type: integer `7`, expected enum Colour at line 1 column 1"},
       }) {
    // read_record creates its reader without arguments, so this subclass supplies the names and
    // texts. They are constants and literals, and so outlive the reader as the base class
    // requires.
    struct ColourReader : UnitVariantReader {
      ColourReader() : UnitVariantReader(kColours, "`red` or `blue`", "enum Colour") {}
    };
    auto r = read_record<ColourReader>(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text();
      EXPECT_EQ(*r, 1u);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace zv::models
