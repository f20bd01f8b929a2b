/*
 * Runs the store's close on another thread and turns a failure, or a wait of more than 20 seconds,
 * into a logged error and false.
 */
#include "desktop/run/store_close.h"

#include <chrono>
#include <future>

#include "desktop/config/fatal.h"
#include "platform/log.h"

namespace zv::desktop {

bool close_store(const zv::datastore::Datastore& datastore) {
  constexpr auto kStoreCloseBound = std::chrono::seconds(20);
  auto log = zv::platform::logger("zv_desktop_lib");
  auto closing = std::async(std::launch::async, [datastore] { return datastore.close(); });
  if (closing.wait_for(kStoreCloseBound) != std::future_status::ready) {
    log->error("The event store did not finish its final commit in time");
    // The destructor of a future from std::async blocks until its task ends. Moving it to a
    // detached thread lets this function return at the bound.
    spawn_thread([f = std::move(closing)]() mutable { f.wait(); }).detach();
    return false;
  }
  auto closed = closing.get();
  if (!closed) {
    log->error("The event store's final commit failed: {}",
               zv::datastore::to_string(closed.error()));
  }
  return closed.has_value();
}

}  // namespace zv::desktop
