/*
 * Keeps each mode in an atomic flag; the setters use exchange, which sets the flag and returns its
 * old value, so a second call is noticed.
 */
#include "desktop/startup/run_state.h"

#include <atomic>

#include "platform/panic.h"

namespace zv::desktop {
namespace {

std::atomic<bool> g_daemon{false};
std::atomic<bool> g_mini{false};

}  // namespace

void set_daemon_mode() {
  if (g_daemon.exchange(true)) zv::platform::fatal_error("DAEMON_MODE already set");
}

void set_mini_mode() {
  if (g_mini.exchange(true)) zv::platform::fatal_error("MINI_MODE already set");
}

bool daemon_mode() { return g_daemon.load(); }
bool mini_mode() { return g_mini.load(); }

}  // namespace zv::desktop
