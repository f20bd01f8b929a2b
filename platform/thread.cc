/*
 * Turns an exception that would leave a thread's body, and so call std::terminate, into an error
 * in the log.
 */
#include "platform/thread.h"

#include <exception>

#include "platform/log.h"

namespace zv::platform {

void run_guarded(const std::string& log_target, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    logger(log_target)->error("Thread ended by an uncaught exception: {}", e.what());
  } catch (...) {
    logger(log_target)->error("Thread ended by an uncaught exception");
  }
}

}  // namespace zv::platform
