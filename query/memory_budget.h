// The memory the values of queries may take. One account serves the whole process, so queries
// that run at once share its budget and cannot multiply it. A query takes its bytes from the
// account before it builds a value (the size a concatenation or a copy will reach is known before
// it is allocated) and gives them back when the value is gone; a value it cannot take ends the
// query with over_memory_budget().
#pragma once

#include <atomic>
#include <cstddef>

namespace zv::query {

inline constexpr std::size_t kQueryMemoryBudget = std::size_t{512} << 20;

// A budget of bytes shared by any number of threads.
class MemoryAccount {
 public:
  explicit MemoryAccount(std::size_t limit) : limit_(limit) {}
  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;

  // False, and nothing taken, when the bytes taken together would pass the limit.
  [[nodiscard]] bool take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t limit() const { return limit_; }
  std::size_t taken() const { return taken_.load(std::memory_order_relaxed); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> taken_{0};
};

// The process's account, of kQueryMemoryBudget bytes.
MemoryAccount& query_memory_account();

// What one query request holds of an account, all its periods together. Everything it holds goes
// back when it ends.
class QueryMemory {
 public:
  explicit QueryMemory(MemoryAccount& account = query_memory_account()) : account_(account) {}
  ~QueryMemory();
  QueryMemory(const QueryMemory&) = delete;
  QueryMemory& operator=(const QueryMemory&) = delete;

  // Takes `bytes` before they are allocated; false when the queries running together would pass
  // the budget.
  [[nodiscard]] bool take(std::size_t bytes);
  // Gives back `bytes` (at most what it holds).
  void give_back(std::size_t bytes);
  std::size_t held() const { return held_; }
  std::size_t limit() const { return account_.limit(); }

 private:
  MemoryAccount& account_;
  std::size_t held_ = 0;
};

}  // namespace zv::query
