/*
 * Carries a second launch's request to the running instance's main window by way of a signal file.
 * The callback creates or reopens the file in the data folder; a detached thread watching that
 * folder gets the event, deletes the file and posts the window work to the shell. The instance
 * lock and socket live in a different place, the cache folder. The welcome of a first run uses the
 * same route of posting to the shell.
 */
#include "desktop/windowed/single_instance.h"

#include <thread>

#include "desktop/config/dirs.h"
#include "desktop/config/fatal.h"
#include "desktop/config/user_config.h"
#include "desktop/shell/app_handle.h"
#include "desktop/shell/shell.h"
#include "platform/files.h"
#include "platform/folder_watch.h"
#include "platform/log.h"
#include "platform/panic.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;

auto log() { return zv::platform::logger("zv_desktop_lib"); }

// A failure to create the folder is ignored here, and the path is returned anyway, so the trouble
// surfaces where the lock or socket is used.
fs::path instance_folder() {
  fs::path folder = desktop_cache_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

// A missing window is a quiet no-op, and focus is not attempted when showing failed.
void show_main_window(Shell& shell, bool focus) {
  if (!shell.has_window("main")) return;
  if (auto shown = shell.show_window("main"); !shown) {
    log()->warn("Failed to show main window: {}", shown.error().text());
    return;
  }
  if (!focus) return;
  if (auto focused = shell.focus_window("main"); !focused) {
    log()->warn("Failed to focus main window: {}", focused.error().text());
  }
}

// A create or modify event naming `lock`; an error text when the watch ended.
std::expected<void, DesktopError> watch_lock_events(zv::platform::FolderWatch& watch,
                                                    const fs::path& lock) {
  while (true) {
    auto event = watch.next();
    if (!event) return std::unexpected("Watcher channel closed");
    // Events of other kinds are skipped before the path is compared, so one that names the lock
    // file does not count as a signal.
    if (event->kind == zv::platform::FolderEventKind::kOther) continue;
    if (event->path == lock) return {};
  }
}

// Thread body that never returns. A watch that can't be opened is retried after 2 seconds and one
// that ended is reopened after 1 second, with the folder looked up afresh each time.
void lock_file_watcher(std::string name) {
  while (true) {
    fs::path folder = desktop_data_dir();
    fs::path lock = folder / name;
    auto watch = zv::platform::FolderWatch::open(folder);
    if (!watch) {
      log()->warn("Failed to create file watcher: {}. Retrying in 2s...", watch.error().message());
      std::this_thread::sleep_for(std::chrono::seconds(2));
      continue;
    }
    std::expected<void, DesktopError> seen;
    // Each success is one signal. The failure that ends the loop stays in `seen` and supplies the
    // text of the warning below.
    while ((seen = watch_lock_events(**watch, lock))) {
      log()->info("Lock file detected");
      std::error_code removed;
      // Deleting the file makes the next signal a fresh creation. If it can't be deleted, the
      // window is still brought forward.
      std::filesystem::remove(lock, removed);
      if (removed) {
        log()->warn("Failed to remove lock file: {}", removed.message());
      }
      Shell& shell = app_handle();
      // This thread must not touch windows itself, so the work is handed to the shell's loop.
      shell.post([&shell] { show_main_window(shell, true); });
    }
    log()->warn("File watcher exited: {}. Relaunching in 1s...", seen.error().text());
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

std::string lock_file_name(const std::string& profile) {
  return profile == "default" ? "single_instance.lock" : "single_instance-" + profile + ".lock";
}

fs::path instance_lock_path(const std::string& profile) {
  return instance_folder() / ("instance-" + profile + ".lock");
}

fs::path instance_socket_path(const std::string& profile) {
  return instance_folder() / ("instance-" + profile + ".sock");
}

void single_instance_callback(const std::string& lock_name) {
  fs::path folder = desktop_data_dir();
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) zv::platform::fatal_error("Failed to create runtime dir");
  }
  fs::path lock = folder / lock_name;
  // Nothing is written: opening the file is the whole message, since the watcher looks only at the
  // event's kind and path.
  auto opened = zv::platform::open_for_writing(lock);
  if (!opened) {
    log()->error("Failed to open lock file: {}", opened.error().message());
    return;
  }
  log()->info("Another instance is running, quitting!");
  zv::platform::close_file(*opened);
}

void spawn_lock_file_watcher(const std::string& profile) {
  // The name is moved into the closure because the detached thread outlives this call.
  spawn_thread([name = lock_file_name(profile)] { lock_file_watcher(name); }).detach();
}

void spawn_first_run_thread() {
  if (!first_run()) return;
  spawn_thread([] {
    Shell& shell = app_handle();
    shell.post([&shell] {
      if (auto shown = shell.notify("Zv-Desktop",
                                    "Welcome to Zv-Desktop! Click on the tray icon to launch the "
                                    "dashboard");
          !shown) {
        log()->warn("Failed to show first run notification: {}", shown.error().text());
      }
      // Runs even when the notification failed, and leaves the focus where it is.
      show_main_window(shell, false);
    });
  }).detach();
}

}  // namespace zv::desktop
