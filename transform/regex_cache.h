// The process-wide cache of compiled patterns. Rules are built anew for every query; the cache
// lets a pattern text be compiled once and then shared by every rule that uses it. It is a
// least-recently-used cache of fixed capacity keyed by the exact pattern text; an entry pushed
// out stays valid for the rules still holding it.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "transform/regex.h"

namespace zv::transform {

inline constexpr std::size_t kRegexCacheCapacity = 512;

// A least-recently-used map from pattern text to compiled pattern. Not thread-safe by itself:
// the process-wide instance is used under its lock.
class RegexCache {
 public:
  explicit RegexCache(std::size_t capacity = kRegexCacheCapacity);
  RegexCache(const RegexCache&) = delete;
  RegexCache& operator=(const RegexCache&) = delete;

  // The pattern stored under `text`, made the most recently used; null when absent.
  std::shared_ptr<const Regex> lookup(std::string_view text);

  // Stores `regex` under `text` as the most recently used entry, first removing the least
  // recently used entry when the cache is full. A text already present has its pattern replaced.
  void store(std::string_view text, std::shared_ptr<const Regex> regex);

  std::size_t size() const { return order_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const Regex>>;
  std::size_t capacity_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // keys into order_
};

// The cache and the lock that guards it.
struct LockedRegexCache {
  std::mutex lock;
  RegexCache cache;
};

// The one cache of the process, created on first use and never released.
LockedRegexCache& REGEX_CACHE();

}  // namespace zv::transform
