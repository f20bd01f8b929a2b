/*
 * Keeps a shared atomic byte count under a limit, and lets each query record its own share so that
 * its destructor can return what is left.
 */
#include "query/memory_budget.h"

#include <algorithm>

namespace zv::query {

bool MemoryAccount::take(std::size_t bytes) {
  std::size_t now = taken_.load(std::memory_order_relaxed);
  do {
    // Testing bytes against the limit first keeps the subtraction from wrapping, and subtracting
    // avoids a sum that could overflow. A failed exchange reloads now, so the test runs again.
    if (bytes > limit_ || now > limit_ - bytes) return false;
  } while (!taken_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void MemoryAccount::give_back(std::size_t bytes) {
  taken_.fetch_sub(bytes, std::memory_order_relaxed);
}

MemoryAccount& query_memory_account() {
  static MemoryAccount account(kQueryMemoryBudget);
  return account;
}

QueryMemory::~QueryMemory() { account_.give_back(held_); }

bool QueryMemory::take(std::size_t bytes) {
  if (!account_.take(bytes)) return false;
  held_ += bytes;
  return true;
}

void QueryMemory::give_back(std::size_t bytes) {
  bytes = std::min(bytes, held_);
  account_.give_back(bytes);
  held_ -= bytes;
}

}  // namespace zv::query
