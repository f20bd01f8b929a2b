#include "desktop/update/updater_ui.h"

#include <algorithm>
#include <charconv>

#include "desktop/shell/script_string.h"
#include "platform/log.h"

namespace zv::desktop {
namespace {

auto log() { return zv::platform::logger("zv_desktop_lib::updater_ui"); }

void eval(Shell& shell, const std::string& statement, const char* warning) {
  std::string what = warning;
  shell.eval_script(kUpdateWindow, "window.__zvUpdate && window.__zvUpdate." + statement,
                    [what](const std::string& error) { log()->warn("{}: {}", what, error); });
}

void show_and_focus(Shell& shell) {
  (void)shell.show_window(kUpdateWindow);
  (void)shell.focus_window(kUpdateWindow);
}

constexpr char kQueueStub[] = R"JS((function () {
  var queue = [];
  var stub = { __flush: function (impl) {
    window.__zvUpdate = impl;
    var calls = queue; queue = [];
    for (var i = 0; i < calls.length; i++) {
      var f = impl[calls[i][0]];
      if (typeof f === "function") f.apply(impl, calls[i][1]);
    }
  } };
  ["setVersion", "setProgress", "setStatus", "setInstalling", "setReady", "setError"].forEach(
    function (name) {
      stub[name] = function () { queue.push([name, Array.prototype.slice.call(arguments)]); };
    });
  window.__zvUpdate = stub;
})();
)JS";

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const char kPage[] = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Zorvek Update</title>
<style>
  :root {
    --bg: #f7f8fa; --text: #1a1a1a; --muted: #5c6370; --track: #e2e5ea; --fill: #3b82f6;
    --primary: #3b82f6; --primary-text: #ffffff; --disabled: #c5ccd6; --disabled-text: #6b7280;
    --error: #dc2626; --success: #16a34a; --card: #ffffff; --border: #e5e7eb;
  }
  @media (prefers-color-scheme: dark) {
    :root {
      --bg: #121418; --text: #f3f4f6; --muted: #9ca3af; --track: #2a2f3a; --fill: #60a5fa;
      --disabled: #374151; --disabled-text: #9ca3af; --error: #f87171; --success: #4ade80;
      --card: #1a1d24; --border: #2d3340;
    }
  }
  * { box-sizing: border-box; }
  html, body { margin: 0; height: 100%; }
  body {
    font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
    background: var(--bg); color: var(--text); user-select: none; -webkit-user-select: none;
    display: flex; align-items: center; justify-content: center; padding: 20px;
  }
  .card {
    width: 100%; max-width: 380px; background: var(--card); border: 1px solid var(--border);
    border-radius: 12px; padding: 22px 22px 18px; box-shadow: 0 4px 16px rgba(0, 0, 0, 0.08);
  }
  h1 { font-size: 16px; font-weight: 600; margin: 0 0 4px; }
  .version { font-size: 13px; color: var(--muted); margin: 0 0 18px; }
  .track { height: 10px; border-radius: 999px; background: var(--track); overflow: hidden;
    position: relative; }
  .fill { height: 100%; width: 0; border-radius: 999px; background: var(--fill);
    transition: width 0.15s ease; }
  .fill.indeterminate { width: 35%; position: absolute; animation: slide 1.2s infinite ease-in-out; }
  @keyframes slide { from { transform: translateX(-120%); } to { transform: translateX(320%); } }
  .meta { display: flex; justify-content: space-between; gap: 12px; margin-top: 10px; }
  .status, .percent { font-size: 13px; color: var(--muted); }
  .status.error { color: var(--error); }
  .status.success { color: var(--success); }
  .percent { font-variant-numeric: tabular-nums; white-space: nowrap; }
  .actions { display: flex; justify-content: flex-end; gap: 8px; margin-top: 18px; }
  button { font: inherit; font-size: 13px; font-weight: 600; border-radius: 8px;
    padding: 8px 14px; cursor: pointer; }
  button.primary { background: var(--primary); color: var(--primary-text); border: 1px solid
    var(--primary); }
  button.primary:disabled { background: var(--disabled); color: var(--disabled-text);
    border-color: var(--disabled); cursor: default; }
  button.secondary { background: transparent; color: var(--text); border: 1px solid
    var(--border); }
  button:not(:disabled):hover { opacity: 0.9; }
  button:not(:disabled):active { opacity: 0.8; }
  [hidden] { display: none !important; }
</style>
</head>
<body>
<div class="card">
  <h1>Updating Zorvek</h1>
  <p class="version" id="version">Preparing update…</p>
  <div class="track" aria-hidden="true"><div class="fill indeterminate" id="progress-fill"></div></div>
  <div class="meta">
    <span class="status" id="status">Starting download…</span>
    <span class="percent" id="percent"></span>
  </div>
  <div class="actions">
    <button class="secondary" id="later-btn" hidden>Later</button>
    <button class="primary" id="restart-btn" disabled>Restart Now</button>
  </div>
</div>
<script>
(function () {
  var versionEl = document.getElementById("version");
  var fill = document.getElementById("progress-fill");
  var statusEl = document.getElementById("status");
  var percentEl = document.getElementById("percent");
  var laterBtn = document.getElementById("later-btn");
  var restartBtn = document.getElementById("restart-btn");

  function invoke(command) {
    if (window.zorvek && typeof window.zorvek.invoke === "function") {
      return window.zorvek.invoke(command, {});
    }
    return Promise.reject(new Error("The command bridge is unavailable."));
  }
  function determinate(width) {
    fill.classList.remove("indeterminate");
    if (width !== undefined) fill.style.width = width + "%";
  }
  function status(message, kind) {
    statusEl.className = "status" + (kind ? " " + kind : "");
    statusEl.textContent = message ? message : "";
  }

  var impl = {
    setVersion: function (version) {
      versionEl.textContent = version ? "Version " + version : "Preparing update…";
    },
    setProgress: function (percent, downloaded, total) {
      var p = Number(percent);
      if (isNaN(p)) p = 0;
      p = Math.min(100, Math.max(0, p));
      determinate(p);
      percentEl.textContent = Math.round(p) + "%";
      if (total && downloaded !== null && downloaded !== undefined) {
        status("Downloading update…");
      }
    },
    setStatus: function (message, kind) { status(message, kind); },
    setInstalling: function () {
      determinate(100);
      percentEl.textContent = "100%";
      status("Download complete. Installing…");
      restartBtn.disabled = true;
      laterBtn.hidden = true;
    },
    setReady: function () {
      determinate(100);
      percentEl.textContent = "100%";
      status("Update installed. Restart to apply.", "success");
      restartBtn.disabled = false;
      laterBtn.hidden = false;
      restartBtn.focus();
    },
    setError: function (message) {
      determinate();
      status(message ? message : "Update failed.", "error");
      percentEl.textContent = "";
      restartBtn.disabled = true;
      laterBtn.hidden = false;
      laterBtn.textContent = "Close";
    }
  };

  restartBtn.addEventListener("click", function () {
    restartBtn.disabled = true;
    status("Restarting…");
    invoke("restart_app").catch(function (e) {
      impl.setError("Failed to restart: " + (e && e.message ? e.message : String(e)));
    });
  });
  laterBtn.addEventListener("click", function () {
    invoke("close_update_progress").catch(function () { window.close(); });
  });

  if (window.__zvUpdate && typeof window.__zvUpdate.__flush === "function") {
    window.__zvUpdate.__flush(impl);
  } else {
    window.__zvUpdate = impl;
  }
})();
</script>
</body>
</html>
)HTML";

}  // namespace

const std::string& update_progress_page() {
  static const std::string page = crlf(kPage);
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
  definition.init_script = kQueueStub;
  return definition;
}

bool open_update_progress_window(Shell& shell, const std::string& version) {
  if (shell.has_window(kUpdateWindow)) {
    show_and_focus(shell);
    set_update_version(shell, version);
    return true;
  }
  if (auto made = shell.create_window(update_progress_window_definition()); !made) {
    log()->warn("Failed to create update progress window: {}", made.error().message);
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
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

void set_update_progress(Shell& shell, double percent, uint64_t downloaded,
                         std::optional<uint64_t> total) {
  double p = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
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
    log()->warn("Failed to close update progress window: {}", closed.error().message);
  }
}

}  // namespace zv::desktop
