// Process-wide run-mode flags of zv-desktop: each set at most once, on the main thread, before any
// other thread reads it; never set means false.
#pragma once

namespace zv::desktop {

void set_daemon_mode();  // a second set is a fatal error
void set_mini_mode();    // a second set is a fatal error
bool daemon_mode();
bool mini_mode();

}  // namespace zv::desktop
