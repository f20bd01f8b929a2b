/*
 * Holds the streaming writer to the text obtained by building the JSON value first and printing
 * it. The same sample values go through both routes, whole and in pieces of several sizes. A
 * separate test covers values that contain a Function, which must be refused before writing.
 */
#include "query/datatype_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "models/datetime.h"
#include "models/json.h"
#include "models/testing/builders.h"

namespace zv::query {
namespace {

// The quarter second in the timestamp and the 1.5 second duration make both routes write
// fractions.
models::Event event_at(int64_t secs, std::optional<int64_t> id, models::Json data) {
  return models::testing::event_at(*models::datetime_from_unix_seconds(secs, 250'000'000),
                                   models::duration_from_millis(1'500), std::move(data), id);
}

// Values of every kind, nested, with keys that need escapes and sort as bytes.
std::vector<DataType> sample_values() {
  // Byte order puts the key starting with A before z, and z before the one starting with byte
  // 0xc3.
  Dict inner;
  inner.emplace("z", DataType(List{DataType(), DataType(false)}));
  inner.emplace("\xc3\xa9", DataType(-0.0));
  inner.emplace("A\"\n", DataType("tab\there"));
  Dict outer;
  outer.emplace("b", DataType(inner));
  outer.emplace("a", DataType(List{DataType(event_at(60, 7, {{"k", {1, 2.5, "x"}}}))}));
  outer.emplace("", DataType(Dict{}));
  return {
      DataType(),
      DataType(true),
      DataType(3.0),
      DataType(0.1),
      DataType(1e300),
      DataType(std::nan("")),
      DataType(-std::numeric_limits<double>::infinity()),
      DataType("quote \" and \\ and \x01"),
      DataType(event_at(0, std::nullopt, {{"b", 1}, {"a", nullptr}})),
      DataType(List{}),
      DataType(Dict{}),
      DataType(List{DataType(List{DataType(List{})}), DataType(1.0), DataType(outer)}),
      DataType(outer),
  };
}

// The reference text. A failed conversion is recorded as a test failure and gives an empty string,
// so the caller can carry on.
std::string dom_text(const DataType& value) {
  auto json = datatype_to_json(value);
  EXPECT_TRUE(json.has_value()) << to_string(value);
  return json ? models::json_to_string(*json) : std::string();
}

TEST(DataTypeWriter, WritesTheTextOfTheJsonForm) {
  for (const DataType& value : sample_values()) {
    EXPECT_EQ(datatype_json_text(value), dom_text(value)) << to_string(value);
  }
}

TEST(DataTypeWriter, PiecesMakeTheSameText) {
  List events;
  for (int i = 0; i < 50; ++i) events.emplace_back(event_at(i, i, {{"app", "editor"}}));
  std::vector<DataType> values = sample_values();
  values.emplace_back(std::move(events));
  for (const DataType& value : values) {
    // 0 checks that a piece still makes progress, 1 gives the smallest steps, and 100 lets one
    // piece span several members.
    for (std::size_t want : {std::size_t{0}, std::size_t{1}, std::size_t{100}}) {
      DataTypeWriter writer(value);
      std::string text;
      int pieces = 0;
      while (true) {
        const std::size_t before = text.size();
        if (!writer.write_some(text, want)) break;
        ++pieces;
        // Ends the test if the writer never reports the end, instead of looping forever.
        ASSERT_LT(pieces, 100'000);
        // A piece stops once it has what was asked for, and is never empty before the end.
        EXPECT_GT(text.size(), before);
      }
      EXPECT_EQ(text, dom_text(value)) << "want " << want;
      // Asking again after the end must return false and must not start the value over.
      EXPECT_FALSE(writer.write_some(text, want));  // stays finished
    }
  }
}

TEST(DataTypeWriter, FunctionAnywhereHasNoJsonForm) {
  const Function print{"print", Owned{nullptr}};
  Dict d;
  d.emplace("f", DataType(print));
  for (const DataType& value : {DataType(print), DataType(List{DataType(1.0), DataType(print)}),
                                DataType(List{DataType(List{DataType(d)})})}) {
    EXPECT_EQ(json_form_error(value),
              "Query function was unevaluated and was attempted to be serialized, panic!");
  }
  // The counterpart: samples without a Function report no error, so the check does not refuse too
  // much.
  for (const DataType& value : sample_values()) EXPECT_EQ(json_form_error(value), std::nullopt);
}

}  // namespace
}  // namespace zv::query
