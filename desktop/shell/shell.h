// The window shell as the program sees it: windows with webviews, the tray and its menu,
// notifications, message dialogs, and the system's default handler for folders and URLs. The
// desktop program drives it only through this interface, so that the order of its set-up, the
// tray handlers and the module manager's calls can be checked without a display; the GTK shell is
// the real one.
//
// Threads: post() may be called from any thread and runs the task on the main loop. Every other
// call, and every handler the shell calls, runs on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/config/desktop_error.h"

namespace zv::desktop {

struct MenuItem {
  enum class Kind { kPlain, kCheck, kSubmenu, kSeparator };
  Kind kind = Kind::kPlain;
  std::string id;
  std::string text;
  bool checked = false;
  std::vector<MenuItem> items;  // a submenu's items
  bool operator==(const MenuItem&) const = default;
};
using Menu = std::vector<MenuItem>;

MenuItem plain_item(std::string id, std::string text);
MenuItem check_item(std::string id, std::string text, bool checked);
MenuItem separator_item();
MenuItem submenu_item(std::string text, std::vector<MenuItem> items);

// The modules' items of a tray menu, from a snapshot of module name to run state (in name order):
// a check item for each module with a run state, checked when it runs, then a plain item for each
// module never started; an item's id is `id_prefix` followed by the module's name.
std::vector<MenuItem> module_items(const std::map<std::string, std::optional<bool>>& states,
                                   std::string_view id_prefix);

// The tray icon's tooltip: "Zorvek" for the default profile, else "Zorvek (<profile>)".
std::string tray_tooltip(const std::string& profile);

// An image of width x height pixels, 4 bytes each (red, green, blue, alpha), rows top down.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

struct WindowDefinition {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  bool visible = true;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool centered = false;
  std::string init_script;  // runs in every page the window loads, before the page's scripts
};

enum class DialogKind { kInfo, kWarning, kError };

// One command call from a page: the command's name, its argument object as JSON text, the label
// of the calling window and the origin of the page ("http://localhost:5600",
// "zv-update://localhost").
struct CommandCall {
  std::string command;
  std::string args_json;
  std::string window;
  std::string origin;
};

// The answer to a page: a JSON value when `ok`, else the rejection's text.
struct CommandAnswer {
  bool ok = true;
  std::string value;
  static CommandAnswer json(std::string v) { return {true, std::move(v)}; }
  static CommandAnswer reject(std::string text) { return {false, std::move(text)}; }
};

// A page the program serves under a custom scheme of its own, whatever the path.
struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};
struct PageScheme {
  std::string scheme;
  PageResponse (*serve)();
};

// The windows of a shell, each a webview on one page, by label.
class ShellWindows {
 public:
  virtual ~ShellWindows() = default;

  // Every command call of a page; nothing means the name is not the program's.
  virtual void set_command_handler(
      std::function<std::optional<CommandAnswer>(const CommandCall&)> handler) = 0;
  // A window's close request; true keeps the window open.
  virtual void set_close_handler(std::function<bool(const std::string& label)> handler) = 0;

  virtual std::expected<void, DesktopError> create_window(const WindowDefinition& definition) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual std::expected<void, DesktopError> show_window(const std::string& label) = 0;
  virtual std::expected<void, DesktopError> focus_window(const std::string& label) = 0;
  virtual std::expected<void, DesktopError> hide_window(const std::string& label) = 0;
  virtual std::expected<void, DesktopError> close_window(const std::string& label) = 0;
  // Runs `script` in the window's page; `on_error` gets the reason when it could not run.
  virtual void eval_script(const std::string& label, const std::string& script,
                           std::function<void(const std::string&)> on_error) = 0;
};

class Shell : public ShellWindows {
 public:
  virtual void post(std::function<void()> task) = 0;

  // Every menu event, by item id.
  virtual void set_menu_handler(std::function<void(const std::string& id)> handler) = 0;

  // Builds the tray icon; gives its id.
  virtual std::expected<std::string, DesktopError> create_tray(const std::string& tooltip,
                                                               const RgbaImage& icon,
                                                               const Menu& menu) = 0;
  virtual std::expected<void, DesktopError> set_tray_menu(const std::string& tray_id,
                                                          const Menu& menu) = 0;
  // The check mark of a check item of the current menu, by id.
  virtual std::expected<void, DesktopError> set_menu_checked(const std::string& item_id,
                                                             bool checked) = 0;
  virtual std::expected<bool, DesktopError> menu_checked(const std::string& item_id) = 0;

  virtual std::expected<void, DesktopError> notify(const std::string& title,
                                                   const std::string& body) = 0;
  // Shows a message dialog and returns at once; its answer is ignored.
  virtual void message_dialog(const std::string& title, const std::string& text,
                              DialogKind kind) = 0;
  // Shows a message dialog and returns once the person has answered it.
  virtual void message_dialog_and_wait(const std::string& title, const std::string& text,
                                       DialogKind kind) = 0;
  // Shows a message dialog and returns at once; `answer` gets true when the person chose the
  // confirming button, false for the other or any other way of dismissing it. With labels the
  // dialog has two buttons (confirming, cancelling); without, the single default button.
  virtual void ask_dialog(const std::string& title, const std::string& text, DialogKind kind,
                          std::optional<std::pair<std::string, std::string>> labels,
                          std::function<void(bool)> answer) = 0;

  // Decodes a PNG image into 8-bit RGBA pixels; the decoder's error, or "the image is not 8-bit
  // RGBA" for other pixel formats.
  virtual std::expected<RgbaImage, DesktopError> decode_png(std::span<const unsigned char> png) = 0;

  // The system's default handler, started without a shell.
  virtual std::expected<void, DesktopError> open_path(const std::filesystem::path& path) = 0;
  virtual std::expected<void, DesktopError> open_url(const std::string& url) = 0;

  // Ends the event loop; the program then ends with `code` (restart: starts again).
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
};

// What a window shell on a display is started with. `tray_name` names the tray icon on the bus;
// `icon_folder` is where the tray icon's image file is written; `pages` are the schemes whose
// pages the webviews load from the program. Without `webviews` (mini mode) no window may be
// created.
struct GuiShellOptions {
  std::string tray_name;
  std::filesystem::path icon_folder;
  bool webviews = true;
  std::vector<PageScheme> pages;
};

// A window shell with its own event loop, which runs on the calling thread until exit() or
// restart(); run() gives the exit code.
class GuiShell : public Shell {
 public:
  virtual int run() = 0;
  virtual bool restart_requested() const = 0;
};

}  // namespace zv::desktop
