/*
 * Runs the windowed mode from start to exit code. The single-instance claim comes first, so a
 * second launch ends before the application context or the graphical shell is loaded. Set-up is
 * posted to the shell and runs once its loop does; signals take the same path as the tray's quit
 * item. After the loop ends, the app finishes its work and the process either returns the code or
 * replaces itself for a restart.
 */
#include "desktop/windowed/windowed.h"

#include <cstdio>

#include "desktop/run/termination_watch.h"
#include "desktop/shell/app_handle.h"
#include "desktop/shell/gui_module.h"
#include "desktop/windowed/app_context.h"
#include "desktop/windowed/autostart.h"
#include "desktop/windowed/commands.h"
#include "desktop/windowed/single_instance.h"
#include "desktop/windowed/windowed_setup.h"
#include "platform/exec_self.h"
#include "platform/log.h"
#include "platform/panic.h"
#include "platform/single_instance.h"
#include "platform/thread_stack.h"

namespace zv::desktop {
namespace {

// Stack size in bytes, 8 MiB; the error text below repeats the figure and has to change with it.
constexpr size_t kContextStack = 8 * 1024 * 1024;

auto log() { return zv::platform::logger("zv_desktop_lib"); }

}  // namespace

int run_windowed(const CliArgs& args) {
  // The start-at-login registration of this profile.
  std::unique_ptr<AutostartRegistry> registry = xdg_autostart_registry(args.profile);

  // One instance per profile. A second launch needs no display: it tells the first and ends.
  const std::string lock_name = lock_file_name(args.profile);
  auto claim = zv::platform::InstanceClaim::claim(
      instance_lock_path(args.profile), instance_socket_path(args.profile), {},
      [lock_name](std::vector<std::string>, std::string) {
        // Until set-up has stored the handle there is no loop to post to, so a request arriving
        // that early is dropped.
        if (!has_app_handle()) return;
        app_handle().post([lock_name] { single_instance_callback(lock_name); });
      });
  std::unique_ptr<zv::platform::InstanceOwner> instance;
  if (!claim) {
    // Without the lock the program still starts; `instance` then stays null.
    log()->warn("Cannot take the single-instance lock: {}", claim.error().message());
  } else if (claim->outcome == zv::platform::InstanceClaim::Outcome::kForwarded) {
    return 0;
  } else if (claim->outcome == zv::platform::InstanceClaim::Outcome::kUnreachable) {
    std::fprintf(stderr, "zv-desktop is already running but did not answer: %s\n",
                 claim->detail.c_str());
    return 1;
  } else {
    // The claim was won, so this is only a warning: the program runs on, but later launches can't
    // signal it.
    if (!claim->detail.empty()) {
      log()->warn("Second launches cannot reach this instance: {}", claim->detail);
    }
    instance = std::move(claim->owner);
  }

  ApplicationContext context;
  bool built = false;
  if (!zv::platform::run_on_thread_with_stack(kContextStack, [&] {
        // The exception is caught inside the thread and turned into the `built` flag, so that a
        // failed build and a thread that could not be created get different messages.
        try {
          context = build_application_context();
          built = true;
        } catch (...) {
        }
      })) {
    zv::platform::fatal_error("unable to create thread with 8MiB stack");
  }
  if (!built) {
    zv::platform::fatal_error("The generated application context panicked during creation");
  }

  auto shell = load_gui_shell(gui_shell_options(args.profile, true, page_schemes()));
  if (!shell) zv::platform::fatal_error("Failed to run the application: " + shell.error().text());
  WindowedApp app(**shell, args, context, *registry);

  // SIGINT and SIGTERM end the program like the tray's quit item.
  TerminationWatch signals("zv_desktop_lib",
                           [&] { (*shell)->post([&] { app.on_tray_menu_event("quit"); }); });

  (*shell)->post([&] {
    if (auto ready = app.setup(); !ready) zv::platform::fatal_error(ready.error().text());
  });
  int code = (*shell)->run();
  // The signal handler refers to the shell and the app, so the watch is stopped before the app is
  // wound up.
  signals.stop();
  code = app.finish(code);
  if ((*shell)->restart_requested()) {
    // A successful exec runs no destructors, so the claim is given up by hand first; otherwise the
    // new program could find the instance still claimed.
    instance.reset();
    restart_into_installed_program();
  }
  return code;
}

void restart_into_installed_program() {
  // Returns only when the exec failed, with the reason as text.
  std::string why = zv::platform::exec_program_again();
  zv::platform::fatal_error("Failed to restart the application: " + why);
}

}  // namespace zv::desktop
