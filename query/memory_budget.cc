#include "query/memory_budget.h"

#include <algorithm>

#include "platform/memory.h"

namespace zv::query {

bool MemoryAccount::take(std::size_t bytes) {
  std::size_t now = taken_.load(std::memory_order_relaxed);
  do {
    if (bytes > limit_ || now > limit_ - bytes) return false;
  } while (!taken_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  if (now + bytes > kReleaseAfter && !large_use_.load(std::memory_order_relaxed)) {
    large_use_.store(true, std::memory_order_relaxed);
  }
  return true;
}

bool MemoryAccount::settled_after_large_use() {
  return taken() < kReleaseAfter && large_use_.exchange(false, std::memory_order_relaxed);
}

void MemoryAccount::give_back(std::size_t bytes) {
  taken_.fetch_sub(bytes, std::memory_order_relaxed);
}

MemoryAccount& query_memory_account() {
  static MemoryAccount account(kQueryMemoryBudget);
  return account;
}

QueryMemory::~QueryMemory() {
  account_.give_back(held_);
  const bool settled = account_.settled_after_large_use();
  if (peak_ > kReleaseAfter || settled) platform::release_free_memory();
}

bool QueryMemory::take(std::size_t bytes) {
  if (!account_.take(bytes)) return false;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return true;
}

void QueryMemory::give_back(std::size_t bytes) {
  bytes = std::min(bytes, held_);
  account_.give_back(bytes);
  held_ -= bytes;
}

}  // namespace zv::query
