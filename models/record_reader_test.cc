#include "models/record_reader.h"

#include <gtest/gtest.h>

#include "models/json_forms.h"

namespace zv::models {
namespace {

// An info record whose skipped key holds arrays, so that the text is `levels` deep in all.
std::string info_nested(size_t levels) {
  std::string inner(levels - 1, '[');
  inner += std::string(levels - 1, ']');
  return R"({"hostname":"h","version":"v","testing":false,"device_id":"d","x":)" + inner + "}";
}

TEST(RecordReader, DepthLimitIsTheCallersAndDefaultsToTheServers) {
  EXPECT_TRUE(read_info_json(info_nested(kJsonMaxDepth)).has_value());
  auto too_deep = read_info_json(info_nested(kJsonMaxDepth + 1));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");

  EXPECT_TRUE(read_info_json(info_nested(127), 127).has_value());
  auto over = read_info_json(info_nested(128), 127);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "recursion limit exceeded");
}

// A record of two fields built from the kit alone, as code outside models/ builds its readers.
struct Pair {
  std::string name;
  bool on = false;
};

constexpr std::array<std::string_view, 2> kPairFields = {"name", "on"};

class PairReader : public RecordReader {
 public:
  PairReader() : RecordReader(kPairFields, "struct Pair", "struct Pair with 2 elements") {}
  Pair take() { return std::move(pair_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    return index == 0 ? read_text_field(ev, pair_.name) : read_bool_field(ev, pair_.on);
  }
  Step finish(std::optional<size_t> length) override {
    if (length) return *length < 2 ? short_array(*length) : Step::done();
    if (!seen(0)) return missing_field("name");
    return Step::done();
  }

 private:
  Pair pair_;
};

TEST(RecordReader, ReadsRecordsAndListsMadeOfTheKit) {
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

}  // namespace
}  // namespace zv::models
