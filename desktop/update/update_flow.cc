/*
 * Carries an update from the check to the restart offer. The check, download and install block the
 * thread that calls them, while anything visible is posted to the shell and runs later on its main
 * loop. Posted steps therefore own copies of the strings and options they need, but hold the shell
 * by reference, so the shell must outlive them and the detached download thread. A shared flag
 * tells the later steps whether the progress window opened; if not, the outcome is shown in plain
 * dialogs instead.
 */
#include "desktop/update/update_flow.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "desktop/config/fatal.h"
#include "desktop/update/updater_ui.h"
#include "platform/ascii_case.h"
#include "platform/env.h"
#include "platform/log.h"

namespace zv::desktop {
namespace {

auto log() { return zv::platform::logger("zv_desktop_lib"); }

// Means "nothing reported yet"; it cannot clash with a real percentage, which is capped at 100.
constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
// Bytes between two status texts when the total size is unknown (256 KiB).
constexpr uint64_t kStatusEvery = 262144;

// What the download's callbacks share; the window flag is set on the main loop before any of
// the later posted steps runs.
struct DownloadProgress {
  Shell* shell = nullptr;
  std::shared_ptr<std::atomic<bool>> window = std::make_shared<std::atomic<bool>>(false);
  std::atomic<uint64_t> downloaded{0};
  std::atomic<uint64_t> last_logged_decile{kNone};
  std::atomic<uint64_t> last_ui_percent{kNone};
  // Not atomic, unlike the counters above, so calls to on_chunk must not overlap.
  uint64_t last_status_bytes = 0;

  void on_chunk(uint64_t length, std::optional<uint64_t> total) {
    uint64_t before = downloaded.fetch_add(length);
    uint64_t now = before + length;
    Shell& ui = *shell;
    // The posted steps share the flag through its own pointer, so they stay valid after this
    // object is gone.
    auto has_window = window;
    if (total) {
      double x =
          *total == 0 ? 100.0 : static_cast<double>(now) / static_cast<double>(*total) * 100.0;
      uint64_t n = 0;
      // Converting a double that does not fit the integer type is undefined, so NaN and
      // non-positive values stay 0 and huge ones saturate before the cap at 100.
      if (!std::isnan(x) && x > 0) {
        n = x >= 1.8e19 ? kNone : static_cast<uint64_t>(x);
      }
      n = std::min<uint64_t>(n, 100);
      // With 257 of 1000 bytes, x is 25.7, n is 25 and the decile is 20, so the log says 20% while
      // the window receives 25.7.
      uint64_t decile = n - n % 10;
      uint64_t old = last_logged_decile.exchange(decile);
      // Logs the first chunk and then only a rise to a higher ten: 20 after 20 is silent, 30 after
      // 20 is logged.
      if (old == kNone || old < decile) {
        log()->info("Update progress: {}/{} bytes ({}%)", now, *total, decile);
      }
      old = last_ui_percent.exchange(n);
      // Posts only when the whole percent rises, so many small chunks do not flood the main loop.
      if (old == kNone || old < n) {
        uint64_t t = *total;
        ui.post([&ui, has_window, x, now, t] {
          if (*has_window) set_update_progress(ui, x, now, t);
        });
      }
      return;
    }
    uint64_t gap = now > last_status_bytes ? now - last_status_bytes : 0;
    // The first chunk is shown at once, later ones only after enough new bytes: after a first
    // chunk of 16384, the next text comes when the count reaches 278528.
    if (before != 0 && gap < kStatusEvery) return;
    last_status_bytes = now;
    ui.post([&ui, has_window, now] {
      if (*has_window) set_update_status(ui, "Downloading… " + std::to_string(now) + " bytes");
    });
  }
};

void on_restart_answer(Shell& shell, bool confirmed) {
  if (confirmed) {
    log()->info("User confirmed restart after update install.");
    shell.restart();
  } else {
    log()->info("User deferred restart after update install.");
  }
}

}  // namespace

bool auto_update_disabled() {
  auto v = zv::platform::env_text("ZV_DISABLE_AUTO_UPDATE");
  if (!v) return false;
  // The whole value is compared after lowercasing: "Yes" disables the check, "yes please" does
  // not.
  std::string s = zv::platform::ascii_lower(*v);
  return s == "1" || s == "true" || s == "yes" || s == "on";
}

void download_and_install_update(Shell& shell, const UpdateOptions& options, const Update& update) {
  const std::string version = update.version;
  auto progress = std::make_shared<DownloadProgress>();
  progress->shell = &shell;
  auto window = progress->window;
  // Posted before the download starts, so the flag is set by the time any progress step reads it.
  // While it is false, those steps do nothing.
  shell.post([&shell, window, version] { *window = open_update_progress_window(shell, version); });

  auto result = download_and_install(
      options, update,
      [progress](uint64_t length, std::optional<uint64_t> total) {
        progress->on_chunk(length, total);
      },
      [&shell, window, version] {
        log()->info("Update download finished. Installing update v{}...", version);
        shell.post([&shell, window] {
          if (*window) set_update_installing(shell);
        });
      });
  if (result) {
    log()->info("Update v{} installed. Waiting for user to restart.", version);
    shell.post([&shell, window, version] {
      if (*window) {
        set_update_ready(shell);
        return;
      }
      // Without a progress window there is nowhere to offer the restart, so a dialog asks instead.
      shell.ask_dialog(
          "Update Ready",
          "Update v" + version + " has been installed.\n\nRestart Zorvek now to apply it?",
          DialogKind::kInfo, std::nullopt, [&shell](bool yes) { on_restart_answer(shell, yes); });
    });
    return;
  }
  // Copied out of the local result, because the posted step may run after this function has
  // returned.
  const std::string error = result.error().text();
  log()->warn("Failed to install update: {}", error);
  shell.post([&shell, window, error] {
    if (*window) {
      set_update_error(shell, "Update failed: " + error);
      return;
    }
    shell.message_dialog("Update Failed", "Failed to install update:\n\n" + error,
                         DialogKind::kError);
  });
}

void check_for_updates(Shell& shell, const UpdateOptions& options, bool auto_download) {
  if (auto_update_disabled()) {
    log()->info("Update check disabled via ZV_DISABLE_AUTO_UPDATE");
    return;
  }
  log()->info("Checking for updates...");
  log()->info("Autoupdate configuration: auto_download = {}", auto_download ? "true" : "false");
  auto checked = check_for_update(options);
  // A failed check is only logged; the person sees no dialog.
  if (!checked) {
    log()->warn("Failed to check for updates: {}", checked.error().text());
    return;
  }
  // Success with an empty optional means that there is no newer version.
  if (!*checked) {
    log()->info("App is up to date.");
    return;
  }
  Update update = **checked;
  const std::string v = update.version;
  if (auto_download) {
    log()->info("Update available: {}. Downloading and installing automatically...", v);
    log()->info("Sending update notification for v{}...", v);
    shell.post([&shell, v] {
      auto shown = shell.notify("Zorvek Update", "Downloading update v" + v +
                                                     "… You will be asked to restart when it "
                                                     "is ready.");
      if (!shown) {
        // A notification that cannot be shown does not stop the download, which proceeds
        // independently of this step.
        log()->warn("Failed to send update notification: {}", shown.error().text());
      } else {
        log()->info("Update notification sent.");
      }
    });
    // Runs on the calling thread, so check_for_updates must not be called on the main loop: the
    // posted progress steps could not run until it returned.
    download_and_install_update(shell, options, update);
    return;
  }
  log()->info("Update available: {}. Prompting user via dialog...", v);
  std::string message = "Version " + v +
                        " is available.\n\nDownload and install this update?\n\nRelease notes:\n" +
                        update.notes.value_or("No release notes available.");
  shell.post([&shell, options, update, message] {
    shell.ask_dialog("Update Available", message, DialogKind::kInfo,
                     std::make_pair("Download", "Not Now"), [&shell, options, update](bool yes) {
                       if (!yes) {
                         log()->info("User declined download of update v{}.", update.version);
                         return;
                       }
                       log()->info("User approved download of update v{}. Starting download...",
                                   update.version);
                       // The answer arrives on the main loop, and a blocking download there would
                       // hold up the very steps that show its progress.
                       spawn_thread([&shell, options, update] {
                         download_and_install_update(shell, options, update);
                       }).detach();
                     });
  });
}

}  // namespace zv::desktop
