/*
 * Drives the update-progress window by running one JavaScript statement in its page for each
 * change of state. Opening either creates the window or brings the existing one forward, and then
 * sends the version. The setters share one helper, which guards the call and turns a script
 * failure into a log warning, so they return nothing to their callers. The ready and error states
 * also show and focus the window.
 */
#include "desktop/update/updater_ui.h"

#include <algorithm>
#include <charconv>

#include "desktop/shell/embedded_file.h"
#include "desktop/shell/script_string.h"
#include "platform/log.h"

// The page of the scheme, update_progress.html.
ZV_EMBEDDED_FILE(zv_update_progress_html, ZV_UPDATE_PROGRESS_HTML);

namespace zv::desktop {
namespace {

auto log() { return zv::platform::logger("zv_desktop_lib::updater_ui"); }

// The guard makes the statement do nothing while the page has no __zvUpdate object. `what` is a
// copy captured by value, so the callback does not depend on this call's variables if it runs
// later.
void eval(Shell& shell, const std::string& statement, const char* warning) {
  std::string what = warning;
  shell.eval_script(kUpdateWindow, "window.__zvUpdate && window.__zvUpdate." + statement,
                    [what](const std::string& error) { log()->warn("{}: {}", what, error); });
}

void show_and_focus(Shell& shell) {
  (void)shell.show_window(kUpdateWindow);
  (void)shell.focus_window(kUpdateWindow);
}

// Turns each LF into CRLF, so "a\nb" becomes "a\r\nb". The input must use bare LF, since an
// existing "\r\n" would become "\r\r\n".
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

const std::string& update_progress_page() {
  // Converted once, on the first call; the returned reference stays valid for later callers.
  static const std::string page = crlf(zv_update_progress_html);
  return page;
}

WindowDefinition update_progress_window_definition() {
  WindowDefinition definition;
  definition.label = kUpdateWindow;
  definition.url = std::string(kUpdateScheme) + "://localhost/";
  definition.title = "Zorvek Update";
  definition.width = 420;
  definition.height = 240;
  definition.resizable = false;
  definition.minimizable = false;
  definition.maximizable = false;
  definition.visible = true;
  definition.always_on_top = true;
  definition.centered = true;
  // These names must match the methods called by the setters below; a new setter needs its name
  // here too, or its early calls are not queued.
  definition.init_script = queue_stub_script(
      "__zvUpdate",
      {"setVersion", "setProgress", "setStatus", "setInstalling", "setReady", "setError"});
  return definition;
}

bool open_update_progress_window(Shell& shell, const std::string& version) {
  // A window that is already open gets only the new version; its status and progress stay as they
  // were.
  if (shell.has_window(kUpdateWindow)) {
    show_and_focus(shell);
    set_update_version(shell, version);
    return true;
  }
  if (auto made = shell.create_window(update_progress_window_definition()); !made) {
    log()->warn("Failed to create update progress window: {}", made.error().text());
    return false;
  }
  set_update_version(shell, version);
  set_update_status(shell, "Starting download…");
  log()->info("Opened update progress window for v{}", version);
  return true;
}

void set_update_version(Shell& shell, const std::string& version) {
  eval(shell, "setVersion(" + script_string(version, "") + ");",
       "Failed to set version in progress UI");
}

std::string shortest_decimal(double value) {
  // The shortest form of a double takes at most 24 characters, so the buffer suffices. to_chars
  // ignores the locale and writes no terminating null, hence the string built from a range.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

void set_update_progress(Shell& shell, double percent, uint64_t downloaded,
                         std::optional<uint64_t> total) {
  // NaN passes through std::clamp unchanged and would not be a number literal in the script, so it
  // is replaced first. 137.5 becomes 100 and -3 becomes 0.
  double p = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
  // An unknown total is sent as null, for example setProgress(42.5, 1024, null).
  eval(shell,
       "setProgress(" + shortest_decimal(p) + ", " + std::to_string(downloaded) + ", " +
           (total ? std::to_string(*total) : "null") + ");",
       "Failed to update progress UI");
}

void set_update_status(Shell& shell, const std::string& message) {
  eval(shell, "setStatus(" + script_string(message, "") + ", null);",
       "Failed to set status in progress UI");
}

void set_update_installing(Shell& shell) {
  eval(shell, "setInstalling();", "Failed to set installing state in progress UI");
}

void set_update_ready(Shell& shell) {
  eval(shell, "setReady();", "Failed to set ready state in progress UI");
  show_and_focus(shell);
}

void set_update_error(Shell& shell, const std::string& message) {
  eval(shell, "setError(" + script_string(message, "Update failed.") + ");",
       "Failed to set error state in progress UI");
  show_and_focus(shell);
}

void close_update_progress_window(Shell& shell) {
  if (!shell.has_window(kUpdateWindow)) return;
  if (auto closed = shell.close_window(kUpdateWindow); !closed) {
    log()->warn("Failed to close update progress window: {}", closed.error().text());
  }
}

}  // namespace zv::desktop
