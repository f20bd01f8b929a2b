/*
 * Keeps one process-wide shell pointer and one tray id behind a single mutex, so threads can
 * publish them and others can block until they appear. Each value has its own condition variable,
 * and waiters recheck the value under the lock, so a value set before the wait starts is not
 * missed.
 */
#include "desktop/app_handle.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "desktop/fatal.h"

namespace zv::desktop {
namespace {

struct Cells {
  std::mutex mutex;
  std::condition_variable handle_set;
  std::condition_variable tray_set;
  Shell* handle = nullptr;
  std::optional<std::string> tray_id;
};

Cells& cells() {
  static Cells c;
  return c;
}

}  // namespace

// The first non-null pointer wins and later calls leave it unchanged. Passing null stores nothing,
// and woken waiters go back to sleep.
void set_app_handle(Shell* shell) {
  Cells& c = cells();
  std::lock_guard lock(c.mutex);
  if (c.handle == nullptr) c.handle = shell;
  c.handle_set.notify_all();
}

Shell& app_handle() {
  Cells& c = cells();
  std::lock_guard lock(c.mutex);
  if (c.handle == nullptr) fatal("HANDLE not initialized");
  return *c.handle;
}

bool has_app_handle() {
  Cells& c = cells();
  std::lock_guard lock(c.mutex);
  return c.handle != nullptr;
}

Shell& wait_for_app_handle() {
  Cells& c = cells();
  std::unique_lock lock(c.mutex);
  c.handle_set.wait(lock, [&] { return c.handle != nullptr; });
  return *c.handle;
}

void set_tray_id(std::string id) {
  Cells& c = cells();
  std::lock_guard lock(c.mutex);
  if (c.tray_id) fatal("failed to set TRAY_ID");
  c.tray_id = std::move(id);
  c.tray_set.notify_all();
}

// The returned reference outlives the lock because the id is written once and lives in a
// function-local static.
const std::string& wait_for_tray_id() {
  Cells& c = cells();
  std::unique_lock lock(c.mutex);
  c.tray_set.wait(lock, [&] { return c.tray_id.has_value(); });
  return *c.tray_id;
}

}  // namespace zv::desktop
