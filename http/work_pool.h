// A fixed number of threads that run submitted tasks in order of submission. stop() ends the
// threads after the tasks they are running; tasks still queued are dropped unrun.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zv::http {

class WorkPool {
 public:
  WorkPool() = default;
  ~WorkPool() { stop(); }
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Starts `threads` threads (at least one); false when one could not be started.
  bool start(size_t threads);
  // Queues a task; false once stopped.
  bool submit(std::function<void()> task);
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace zv::http
