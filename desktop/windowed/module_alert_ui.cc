#include "desktop/windowed/module_alert_ui.h"

#include "desktop/shell/script_string.h"
#include "platform/log.h"

namespace zv::desktop {
namespace {

auto log() { return zv::platform::logger("zv_desktop_lib::module_alert_ui"); }

constexpr char kQueueStub[] = R"JS((function () {
  var queue = [];
  window.__zvModuleAlert = {
    setStatus: function () { queue.push(["setStatus", Array.prototype.slice.call(arguments)]); },
    __flush: function (impl) {
      window.__zvModuleAlert = impl;
      for (var i = 0; i < queue.length; i++) {
        var fn = impl[queue[i][0]];
        if (typeof fn === "function") fn.apply(impl, queue[i][1]);
      }
      queue = [];
    }
  };
})();)JS";

constexpr char kPage[] = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Zorvek</title>
<style>
  :root {
    color-scheme: light dark;
    --bg: #f5f5f7; --text: #1d1d1f; --muted: #6e6e73; --card: #ffffff;
    --border: rgba(0, 0, 0, 0.08);
    --warn: #b25000; --warn-bg: #fff4e5; --ok: #1b7f3a; --ok-bg: #e8f7ed;
  }
  @media (prefers-color-scheme: dark) {
    :root {
      --bg: #1c1c1e; --text: #f5f5f7; --muted: #a1a1a6; --card: #2c2c2e;
      --border: rgba(255, 255, 255, 0.10);
      --warn: #ffb340; --warn-bg: #3a2a12; --ok: #6dde8b; --ok-bg: #1a3322;
    }
  }
  * { box-sizing: border-box; }
  html, body { margin: 0; height: 100%; }
  body {
    background: var(--bg); color: var(--text);
    font: 13px/1.45 system-ui, -apple-system, "Segoe UI", Cantarell, "Noto Sans", sans-serif;
  }
  .page {
    display: flex; flex-direction: column; gap: 12px; height: 100%;
    padding: 16px 16px 14px 16px;
  }
  header { display: flex; align-items: center; gap: 12px; }
  .icon {
    flex: none; width: 28px; height: 28px; border-radius: 50%;
    display: flex; align-items: center; justify-content: center;
    font-weight: bold; font-size: 15px;
    background: var(--warn-bg); color: var(--warn);
  }
  .icon.ok { background: var(--ok-bg); color: var(--ok); }
  h1 { margin: 0; font-size: 15px; font-weight: 600; }
  .subtitle { margin: 0; font-size: 12px; color: var(--muted); }
  #list {
    flex: 1; min-height: 0; overflow-y: auto;
    display: flex; flex-direction: column; gap: 8px;
  }
  .placeholder { color: var(--muted); font-size: 12px; }
  .row {
    background: var(--card); border: 1px solid var(--border); border-radius: 10px;
    padding: 11px 12px; border-left: 3px solid var(--warn);
  }
  .row.ok { border-left-color: var(--ok); }
  .top { display: flex; justify-content: space-between; align-items: center; gap: 8px; }
  .name { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 12px; font-weight: 600; }
  .badge {
    font-size: 11px; font-weight: 600; padding: 2px 8px; border-radius: 999px;
    background: var(--warn-bg); color: var(--warn);
  }
  .row.ok .badge { background: var(--ok-bg); color: var(--ok); }
  .message {
    color: var(--muted); font-size: 12.5px; white-space: pre-wrap; overflow-wrap: anywhere;
    margin-top: 4px;
  }
  footer { font-size: 11px; color: var(--muted); }
</style>
</head>
<body>
<div class="page">
  <header>
    <div class="icon" id="icon">!</div>
    <div>
      <h1 id="heading">A module stopped</h1>
      <p class="subtitle" id="subtitle">Zorvek is trying to restart it automatically. This list updates as things change.</p>
    </div>
  </header>
  <div id="list"><div class="placeholder" id="placeholder">No status updates yet.</div></div>
  <footer>If this keeps happening, check the logs for details: open the Zorvek tray menu and choose <b>Open log folder</b>.</footer>
</div>
<script>
"use strict";
(function () {
  var rows = new Map();
  var list = document.getElementById("list");
  function refreshHeader() {
    var anyWarning = false;
    rows.forEach(function (row) { if (!row.ok) anyWarning = true; });
    var icon = document.getElementById("icon");
    var heading = document.getElementById("heading");
    var subtitle = document.getElementById("subtitle");
    if (anyWarning) {
      icon.textContent = "!";
      icon.className = "icon";
      heading.textContent = rows.size === 1 ? "A module stopped" : "Some modules stopped";
      subtitle.textContent = "Zorvek is trying to restart them automatically. This list updates as things change.";
    } else {
      icon.textContent = "\u2713";
      icon.className = "icon ok";
      heading.textContent = "Modules are running again";
      subtitle.textContent = "Everything recovered. You can close this window.";
    }
  }
  var impl = {
    setStatus: function (name, message, kind) {
      var placeholder = document.getElementById("placeholder");
      if (placeholder) placeholder.remove();
      var key = String(name);
      var row = rows.get(key);
      if (!row) {
        var el = document.createElement("div");
        var top = document.createElement("div");
        top.className = "top";
        var nameEl = document.createElement("span");
        nameEl.className = "name";
        var badge = document.createElement("span");
        badge.className = "badge";
        top.appendChild(nameEl);
        top.appendChild(badge);
        var msg = document.createElement("div");
        msg.className = "message";
        el.appendChild(top);
        el.appendChild(msg);
        list.appendChild(el);
        row = { el: el, name: nameEl, badge: badge, message: msg, ok: false };
        rows.set(key, row);
      }
      var text = String(message);
      row.ok = kind === "ok";
      row.el.className = row.ok ? "row ok" : "row";
      row.name.textContent = key;
      row.badge.textContent = row.ok ? "Running"
          : (text.indexOf("Couldn\u2019t restart") === 0 ? "Stopped" : "Restarting");
      row.message.textContent = text;
      refreshHeader();
    }
  };
  if (window.__zvModuleAlert && typeof window.__zvModuleAlert.__flush === "function") {
    window.__zvModuleAlert.__flush(impl);
  } else {
    window.__zvModuleAlert = impl;
  }
})();
</script>
</body>
</html>
)HTML";

}  // namespace

std::string_view module_alert_page() { return kPage; }
std::string_view module_alert_queue_stub() { return kQueueStub; }

WindowDefinition module_alert_window_definition() {
  WindowDefinition definition;
  definition.label = kModuleAlertLabel;
  definition.url = std::string(kModuleAlertScheme) + "://localhost/";
  definition.title = "Zorvek";
  definition.width = 440;
  definition.height = 320;
  definition.visible = true;
  definition.resizable = true;
  definition.minimizable = false;
  definition.maximizable = false;
  definition.always_on_top = true;
  definition.centered = true;
  definition.init_script = kQueueStub;
  return definition;
}

std::string module_alert_status_script(const std::string& name, const std::string& text, bool ok) {
  return "window.__zvModuleAlert && window.__zvModuleAlert.setStatus(" +
         script_string(name, "unknown") + ", " + script_string(text, "Something went wrong.") +
         ", " + script_string(ok ? "ok" : "warning", "warning") + ");";
}

void set_module_alert_status(Shell& shell, const std::string& name, const std::string& text,
                             bool ok) {
  shell.eval_script(
      kModuleAlertLabel, module_alert_status_script(name, text, ok),
      [](const std::string& error) { log()->warn("Failed to update module-alert UI: {}", error); });
}

void open_module_alert_window(Shell& shell, const std::string& name, const std::string& text,
                              bool ok) {
  auto bring_up = [&] {
    (void)shell.show_window(kModuleAlertLabel);
    (void)shell.focus_window(kModuleAlertLabel);
    set_module_alert_status(shell, name, text, ok);
  };
  if (shell.has_window(kModuleAlertLabel)) {
    bring_up();
    return;
  }
  auto built = shell.create_window(module_alert_window_definition());
  if (built) {
    set_module_alert_status(shell, name, text, ok);
    log()->info("Opened module-alert window for {}", name);
  } else if (shell.has_window(kModuleAlertLabel)) {
    bring_up();
  } else {
    log()->warn("Failed to create module-alert window: {}", built.error().message);
  }
}

void update_module_alert(Shell& shell, const std::string& name, const std::string& text, bool ok) {
  if (shell.has_window(kModuleAlertLabel)) set_module_alert_status(shell, name, text, ok);
}

}  // namespace zv::desktop
