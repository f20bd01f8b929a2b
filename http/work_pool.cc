/*
 * Runs tasks on worker threads that share one queue and the stopped_ flag, both guarded by mutex_;
 * submit() wakes one worker, stop() wakes them all and joins them.
 */
#include "http/work_pool.h"

#include <algorithm>
#include <system_error>

#include "platform/thread.h"

namespace zv::http {

bool WorkPool::start(size_t threads) {
  for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) {
    auto thread = platform::start_thread("zv_server::http", [this] { run(); });
    if (!thread) return false;
    threads_.push_back(std::move(*thread));
  }
  return true;
}

bool WorkPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void WorkPool::stop() {
  // Outlives the lock, so the destructors of unrun tasks do not run while mutex_ is held.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  threads_.clear();
}

void WorkPool::run() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
      if (stopped_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run unlocked, so other workers go on and a task may itself call submit().
    task();
  }
}

}  // namespace zv::http
