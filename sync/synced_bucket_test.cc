/*
 * Pins down how a synced copy of a bucket is named and traced back to the host it came from. The
 * checks go from cleaning a hostname, through the infix in the id, to the origin recorded in the
 * bucket's data. The legacy match at the end rests on all three: same base id, and a recorded
 * origin whose cleaned form is the given name.
 */
#include "sync/synced_bucket.h"

#include <gtest/gtest.h>

namespace zv::sync {
namespace {

models::Bucket bucket(std::string id, std::string hostname, models::Json data) {
  models::Bucket b;
  b.id = std::move(id);
  b.hostname = std::move(hostname);
  b.data = std::move(data);
  return b;
}

TEST(SanitizeHostname, Cases) {
  // A run of unsupported characters becomes one underscore, but an underscore already present is
  // kept, so "a_ b" gives a__b. Underscores at the ends are dropped, dashes are not. The accented
  // literal is split because its hex escape would otherwise swallow the C that follows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "unknown"},
      {"   ", "unknown"},
      {"___", "unknown"},
      {"!!!", "unknown"},
      {"UNKNOWN", "unknown"},
      {"-x-", "-x-"},
      {"a  b", "a_b"},
      {"a_ b", "a__b"},
      {"_!x", "x"},
      {"a_!b", "a__b"},
      {"  My-PC  ", "my-pc"},
      {"Laptop (Work)", "laptop_work"},
      {"\xC3\x89"
       "COLE.local",
       "cole_local"},
      {"\xE3\x80\x80host\xC2\xA0", "host"},
      {"caf\xC3\xA9-1", "caf_-1"},
      {"\xC4\xB0x", "i_x"},
  };
  for (const auto& [name, sanitized] : cases) {
    EXPECT_EQ(sanitize_hostname(name), sanitized) << name;
  }
}

TEST(SyncedIds, InfixBaseAndId) {
  EXPECT_TRUE(is_synced_copy("window-synced-from-laptop"));
  EXPECT_TRUE(is_synced_copy("x-synced-from-"));
  EXPECT_FALSE(is_synced_copy("synced-from-x"));
  EXPECT_FALSE(is_synced_copy("x-Synced-From-y"));
  // The cut is at the first infix, so a copy of a copy still leads back to a.
  EXPECT_EQ(base_bucket_id("a-synced-from-b-synced-from-c"), "a");
  EXPECT_EQ(base_bucket_id("-synced-from-x"), "");
  EXPECT_EQ(base_bucket_id("abc"), "abc");
  EXPECT_EQ(synced_bucket_id("w", "My PC"), "w-synced-from-My PC");
}

TEST(BucketOrigin, RecordedStringElseHostname) {
  EXPECT_EQ(bucket_origin(bucket("b", "host", {{"$zv.sync.origin", "My PC"}})), "My PC");
  EXPECT_EQ(bucket_origin(bucket("b", "host", models::Json::object())), "host");
  auto number = bucket_origin(bucket("b", "host", {{"$zv.sync.origin", 5}}));
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error(), "Bucket 'b' has a non-string $zv.sync.origin: 5");
  auto object = bucket_origin(bucket("b", "host", {{"$zv.sync.origin", {{"a", 1}}}}));
  EXPECT_EQ(object.error(), "Bucket 'b' has a non-string $zv.sync.origin: {\"a\":1}");
}

TEST(LegacyOriginMatch, NeedsBaseAndARecordedStringOrigin) {
  EXPECT_TRUE(legacy_origin_match(
      "w", "my_pc", bucket("w-synced-from-My PC", "h", {{"$zv.sync.origin", "My PC"}})));
  EXPECT_TRUE(legacy_origin_match("w", "my_pc",
                                  bucket("w-synced-from-x", "h", {{"$zv.sync.origin", "MY PC"}})));
  // The id's own suffix is no substitute for a recorded origin, even when it would clean to the
  // same name.
  EXPECT_FALSE(legacy_origin_match("w", "my_pc", bucket("w-synced-from-My PC", "h", {})));
  EXPECT_FALSE(legacy_origin_match("w", "my_pc", bucket("w-synced-from-x", "h", {})));
  EXPECT_FALSE(
      legacy_origin_match("w", "5", bucket("w-synced-from-x", "h", {{"$zv.sync.origin", 5}})));
  EXPECT_FALSE(legacy_origin_match("v", "my_pc",
                                   bucket("w-synced-from-x", "h", {{"$zv.sync.origin", "MY PC"}})));
}

}  // namespace
}  // namespace zv::sync
