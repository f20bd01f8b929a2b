/*
 * Keeps compiled patterns in a list ordered by last use, with a hash index from pattern text to
 * list node.
 */
#include "transform/regex_cache.h"

namespace zv::transform {

// A capacity of 0 becomes 1, since store would otherwise call back() on an empty list.
RegexCache::RegexCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
  index_.reserve(capacity_);
}

std::shared_ptr<const Regex> RegexCache::lookup(std::string_view text) {
  auto it = index_.find(text);
  if (it == index_.end()) return nullptr;
  // Splicing relinks the node without moving it, so the iterator and the key view in the index
  // stay valid.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void RegexCache::store(std::string_view text, std::shared_ptr<const Regex> regex) {
  if (auto it = index_.find(text); it != index_.end()) {
    it->second->second = std::move(regex);
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  if (order_.size() >= capacity_) {
    // The index key views the text inside this node, so it must be erased before the node is
    // destroyed.
    index_.erase(std::string_view(order_.back().first));
    order_.pop_back();
  }
  order_.emplace_front(std::string(text), std::move(regex));
  // The key views the stored copy, because the caller's text may not outlive this call.
  index_.emplace(std::string_view(order_.front().first), order_.begin());
}

LockedRegexCache& REGEX_CACHE() {
  static LockedRegexCache cache;
  return cache;
}

}  // namespace zv::transform
