/*
 * Runs a task on a pthread, since std::thread offers no way to choose the stack size.
 */
#include "platform/thread_stack.h"

#include <pthread.h>

namespace zv::platform {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& task) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread;
  // The thread gets only the task's address, which stays valid because the caller waits in the
  // join below.
  ok = ok &&
       pthread_create(&thread, &attr, &trampoline, const_cast<std::function<void()>*>(&task)) == 0;
  pthread_attr_destroy(&attr);
  if (ok) pthread_join(thread, nullptr);
  return ok;
}

}  // namespace zv::platform
