/*
 * Checks the lookup, replacement and eviction rules of RegexCache, and that REGEX_CACHE hands out
 * one instance. Patterns are really compiled, and entries are compared by pointer, so a test can
 * tell two compilations of the same text apart.
 */
#include "transform/regex_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::transform {
namespace {

// A pattern that fails to compile is reported as a test failure and yields null, so the calling
// test goes on.
std::shared_ptr<const Regex> compiled(const std::string& text) {
  auto regex = Regex::compile(text);
  EXPECT_TRUE(regex.has_value()) << text;
  return regex.value_or(nullptr);
}

TEST(RegexCacheTest, LookupFindsStoredPattern) {
  RegexCache cache;
  EXPECT_EQ(cache.capacity(), 512u);
  EXPECT_EQ(cache.lookup("a"), nullptr);
  auto a = compiled("a");
  cache.store("a", a);
  EXPECT_EQ(cache.lookup("a"), a);
  // Keys compare byte for byte.
  EXPECT_EQ(cache.lookup("A"), nullptr);
  // Flags written in the pattern are part of the key, so this is a different entry from "a".
  EXPECT_EQ(cache.lookup("(?i)a"), nullptr);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(RegexCacheTest, EvictsLeastRecentlyUsedAtCapacity) {
  struct Case {
    const char* name;
    bool touch_first;      // look up p0 again before the 513th store
    std::string survivor;  // still present afterwards
    std::string evicted;   // gone afterwards
  };
  // The loop stores p0 to p511, which fills the 512 places, and p512 forces one entry out.
  // Untouched, p0 is the oldest; looking it up moves it to the front and leaves p1 last.
  const Case cases[] = {
      {"oldest goes", false, "p1", "p0"},
      {"touched survives", true, "p0", "p1"},
  };
  for (const Case& c : cases) {
    RegexCache cache;
    std::shared_ptr<const Regex> held;  // a rule still holding the evicted pattern
    for (std::size_t i = 0; i < kRegexCacheCapacity; ++i) {
      std::string text = "p" + std::to_string(i);
      auto regex = compiled(text);
      if (text == c.evicted) held = regex;
      cache.store(text, regex);
    }
    ASSERT_EQ(cache.size(), kRegexCacheCapacity) << c.name;
    if (c.touch_first) {
      ASSERT_NE(cache.lookup("p0"), nullptr);
    }
    cache.store("p512", compiled("p512"));
    EXPECT_EQ(cache.size(), kRegexCacheCapacity) << c.name;
    EXPECT_EQ(cache.lookup(c.evicted), nullptr) << c.name;
    EXPECT_NE(cache.lookup(c.survivor), nullptr) << c.name;
    EXPECT_NE(cache.lookup("p512"), nullptr) << c.name;
    ASSERT_NE(held, nullptr);
    // Eviction drops only the cache's reference, so a pattern still held elsewhere goes on
    // working.
    EXPECT_TRUE(held->search(c.evicted).value_or(false)) << c.name;
  }
}

TEST(RegexCacheTest, StoreOfPresentTextReplacesIt) {
  // With room for two entries, a duplicate would not be evicted and would show up as a size of 2.
  RegexCache cache(2);
  auto first = compiled("x");
  auto second = compiled("x");
  cache.store("x", first);
  cache.store("x", second);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.lookup("x"), second);
}

TEST(RegexCacheTest, ProcessCacheIsOneInstance) {
  EXPECT_EQ(&REGEX_CACHE(), &REGEX_CACHE());
  EXPECT_EQ(REGEX_CACHE().cache.capacity(), kRegexCacheCapacity);
}

}  // namespace
}  // namespace zv::transform
