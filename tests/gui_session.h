// What the windowed end-to-end tests need: a private session bus (the test program starts itself
// again under dbus-run-session), an Xvfb display of its own, a notification daemon that records
// every call (python3-dbusmock's template), a StatusNotifierWatcher of the tests' own through
// which the tray's menu (exported as com.canonical.dbusmenu) is read and clicked, screenshots
// of top-level windows and the keyboard (XTest) on them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::e2e {

// Starts the program again inside dbus-run-session on a bus of its own, unless it runs on one
// already. Call first in main.
void ensure_private_session_bus(int argc, char** argv);

struct TrayMenuNode {
  int id = 0;
  std::string label;
  std::string type;              // "separator" or empty
  std::string toggle_type;       // "checkmark" or empty
  int toggle_state = -1;         // 1 checked, 0 not, -1 not a check item
  std::string children_display;  // "submenu" for a submenu, even an empty one
  std::vector<TrayMenuNode> children;
  const TrayMenuNode* find(const std::string& label) const;  // depth first
};

class GuiSession {
 public:
  GuiSession();  // Xvfb, the notification daemon and the watcher; throws when they cannot start
  ~GuiSession();
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;

  // The environment entries a program needs to reach the display and the bus.
  std::vector<std::pair<std::string, std::string>> environment() const;

  // The tray menu of the first item registered with the watcher, waiting for one; nothing when
  // none came in time.
  std::optional<TrayMenuNode> tray_menu(std::chrono::milliseconds timeout);
  // Sends a click on the item with `label` of the current menu.
  bool click(const std::string& label);
  // Forgets the registered items (a new program registers again).
  void reset_items();

  // The calls the notification daemon recorded.
  std::string notifications() const;

  // The pixels of the top-level window titled `title` as it shows now, in rows of RGB bytes;
  // nothing when there is none mapped.
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
  };
  std::optional<Picture> capture(const std::string& title);
  // Writes a PNG of the top-level window titled `title`; false when there is none mapped.
  bool screenshot(const std::string& title, const std::filesystem::path& png);
  // Gives the window titled `title` the keyboard focus and presses the key named `key` (an X key
  // symbol name such as "Tab"), with Shift held when `shift`; false when there is no such window or
  // key name.
  bool press_key(const std::string& title, const std::string& key, bool shift = false);
  bool window_mapped(const std::string& title);
  // Asks the window titled `title` to close, as a window manager's close button does.
  bool request_close(const std::string& title);
  // What the window titled `title` asks a window manager to offer (its window-manager hints);
  // nothing when there is no such window mapped.
  struct WindowFunctions {
    bool minimize = true;
    bool maximize = true;
    bool resize = true;
  };
  std::optional<WindowFunctions> window_functions(const std::string& title);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Where tests put their artefacts (screenshots): build/artifacts.
std::filesystem::path artifacts_dir();

}  // namespace zv::e2e
