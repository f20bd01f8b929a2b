// Running one task on a thread with a stack of a chosen size, and waiting for it.
#pragma once

#include <cstddef>
#include <functional>

namespace zv::platform {

// Runs `task` on a new thread whose stack is `stack_bytes` and joins it. False when the thread
// could not be created (the task has not run then).
bool run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& task);

}  // namespace zv::platform
