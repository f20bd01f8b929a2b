// A process-wide cache whose entries are fresh for a fixed number of whole seconds after they were
// stored. Look-ups take a shared lock, stores an exclusive one; nothing is held while a caller
// computes a value, so two callers that miss at once both compute and the later store wins.
// Entries are replaced, never removed. A clock set back keeps an entry fresh until it passes the
// store time plus the limit again.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace zv::notify {

template <typename Key, typename Value>
class TimedCache {
 public:
  explicit TimedCache(std::chrono::seconds limit) : limit_(limit) {}

  // A copy of the entry of `key` while it is fresh.
  std::optional<Value> get(const Key& key) const {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() -
                                                                it->second.first);
    if (age >= limit_) return std::nullopt;
    return it->second.second;
  }

  // Stores `value` for `key`, stamped with the current time.
  void put(const Key& key, Value value) {
    auto now = std::chrono::system_clock::now();
    std::unique_lock lock(mutex_);
    entries_.insert_or_assign(key, std::make_pair(now, std::move(value)));
  }

 private:
  std::chrono::seconds limit_;
  mutable std::shared_mutex mutex_;
  std::map<Key, std::pair<std::chrono::system_clock::time_point, Value>> entries_;
};

}  // namespace zv::notify
