#include "query/memory_budget.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/memory.h"
#include "platform/thread.h"

namespace zv::query {
namespace {

// How long the process waits after the end of a large query before it hands its free pages back:
// queries sent one after another keep their pages (handing them back costs the next query a page
// fault for each), a server left alone gives them back.
constexpr auto kReleaseDelay = std::chrono::milliseconds(500);

// Hands the allocator's free pages back once no large query has ended for kReleaseDelay and the
// queries still running hold little. One thread, started at the first large query.
class IdleRelease {
 public:
  void schedule() {
    std::lock_guard lock(mutex_);
    due_ = std::chrono::steady_clock::now() + kReleaseDelay;
    if (!started_) {
      started_ = platform::start_detached_thread("zv_query::memory", [this] { run(); }).has_value();
      // Without its thread the release happens at once, as it is due.
      if (!started_) platform::release_free_memory();
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return due_.has_value(); });
      while (due_ && std::chrono::steady_clock::now() < *due_) cv_.wait_until(lock, *due_);
      due_.reset();
      lock.unlock();
      // A large query still running schedules the release again when it ends.
      if (query_memory_account().taken() < kReleaseAfter) platform::release_free_memory();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  bool started_ = false;
};

IdleRelease& idle_release() {
  // Never destroyed: its thread waits on it until the process ends.
  static IdleRelease* release = new IdleRelease();
  return *release;
}

}  // namespace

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
  if (peak_ > kReleaseAfter || settled) idle_release().schedule();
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
