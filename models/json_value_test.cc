/*
 * Pins how Json values behave through their public calls: key order and repeats, bulk building,
 * brace-list construction, failed access and number kinds. Expected content is often given as
 * dump() text, which checks the values and the member order in one comparison.
 */
#include "models/json_value.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "models/json.h"

namespace zv::models {
namespace {

// Lists the names in iteration order and does not sort them, so comparing with a sorted list tests
// the order the object itself keeps.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(JsonValueTest, ObjectsKeepKeysUniqueAndAscending) {
  Json o = Json::object();
  o["b"] = 1;
  o["a"] = 2;
  o["c"] = 3;
  o["a"] = 4;
  o.items().emplace("b", 9);  // an existing key stays as it is
  EXPECT_EQ(keys_of(o), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(o.dump(), R"({"a":4,"b":1,"c":3})");
  EXPECT_EQ(o.erase("b"), 1u);
  // erase returns how many members it removed, so a key that is already gone gives 0 and not an
  // error.
  EXPECT_EQ(o.erase("b"), 0u);
  EXPECT_EQ(o.dump(), R"({"a":4,"c":3})");
}

TEST(JsonValueTest, BulkBuildingSortsAndKeepsTheLastOfARepeatedKey) {
  JsonObject members;
  // append takes keys in any order and with repeats; finish() settles both. Here "a" comes as 2
  // and then 4, and 4 stays.
  members.append("z", 1);
  members.append("a", 2);
  members.append("m", 3);
  members.append("a", 4);
  EXPECT_FALSE(members.finish());  // "a" was repeated
  EXPECT_EQ(Json(std::move(members)).dump(), R"({"a":4,"m":3,"z":1})");

  JsonObject ascending;
  ascending.append("a", 1);
  ascending.append("b", 2);
  EXPECT_TRUE(ascending.finish());

  // Many keys in descending order, as outside text may hold them.
  std::string text = "{";
  // Counting down makes i == 0 the last member, which is where the closing brace replaces the
  // comma. Keys compare as text, so "k0" still sorts first.
  for (int i = 99'999; i >= 0; --i) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i ? "," : "}");
  }
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 100'000u);
  EXPECT_EQ(parsed->at("k0").get<int>(), 0);
  EXPECT_EQ(parsed->items().begin()->first, "k0");
}

TEST(JsonValueTest, ListsOfPairsAreObjects) {
  EXPECT_EQ(Json({{"a", 1}, {"b", "x"}}).dump(), R"({"a":1,"b":"x"})");
  EXPECT_EQ(Json({1, "a"}).dump(), R"([1,"a"])");
  // The first item of the inner pair is a number and cannot be a key, so this stays an array of
  // arrays.
  EXPECT_EQ(Json({{1, 2}}).dump(), "[[1,2]]");
  EXPECT_EQ(Json::array({{"a", 1}}).dump(), R"([["a",1]])");
  EXPECT_EQ(Json::object({{"b", 1}, {"a", 2}}).dump(), R"({"a":2,"b":1})");
  EXPECT_THROW(Json::object({1}), std::logic_error);
}

TEST(JsonValueTest, AccessOfTheWrongKindOrAMissingKey) {
  // The const matters: on a mutable object, operator[] inserts a missing key.
  const Json o = Json{{"a", 1}};
  EXPECT_EQ(o.find("b"), nullptr);
  EXPECT_TRUE(o["b"].is_null());  // a const read does not insert
  EXPECT_EQ(o.size(), 1u);
  EXPECT_THROW((void)o.at("b"), std::out_of_range);
  EXPECT_THROW((void)o.get<std::string>(), std::logic_error);
  EXPECT_THROW((void)o.at(0), std::logic_error);
  EXPECT_EQ(o.value("a", 0), 1);
  EXPECT_EQ(o.value("b", std::string("none")), "none");

  Json n;
  EXPECT_TRUE(n.empty());
  n.push_back(1);  // null turns into an array
  EXPECT_EQ(n.dump(), "[1]");
  EXPECT_EQ(Json("x").size(), 1u);
  EXPECT_TRUE(Json().find("a") == nullptr);
}

TEST(JsonValueTest, NumbersKeepTheirRepresentation) {
  EXPECT_EQ(Json(5).type(), Json::value_t::number_integer);
  EXPECT_EQ(Json(5u).type(), Json::value_t::number_unsigned);
  EXPECT_EQ(Json(5.0).type(), Json::value_t::number_float);
  EXPECT_EQ(Json(true).type(), Json::value_t::boolean);
  EXPECT_EQ(Json(-3).get<double>(), -3.0);
  // Equality is by class: the same integer in either representation, never an integer and a float.
  EXPECT_EQ(Json(5), Json(5u));
  EXPECT_NE(Json(5), Json(5.0));
  // The rule also holds inside containers, so one member of another number class makes two objects
  // unequal.
  EXPECT_NE(Json({{"a", 1}}), Json({{"a", 1.0}}));
}

}  // namespace
}  // namespace zv::models
