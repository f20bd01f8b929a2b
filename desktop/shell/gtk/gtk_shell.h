// The window shell on GTK 3: the tray through an app indicator (its menu exported on the session
// bus), notifications through the programs' one notification path
// (platform/desktop_notification.h), GTK message dialogs, GIO's default handlers for folders and
// URLs, gdk-pixbuf's PNG decoder, and, for the windowed mode, webviews from WebKitGTK
// (gtk_windows.h). Needs a display. zv-desktop loads it as a module, only in windowed and mini
// mode, so that the daemon maps none of these libraries; the mini mode's module leaves the webviews
// out and maps no WebKit.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "desktop/config/desktop_error.h"
#include "desktop/shell/gtk/gtk_windows.h"
#include "desktop/shell/shell.h"

namespace zv::desktop {

class GtkShell final : public GuiShell {
 public:
  // Opens the display; the error when there is none. The windows come from `make_windows`, which a
  // shell without webviews (options.webviews false) needs not have.
  static std::expected<std::unique_ptr<GtkShell>, DesktopError> create(
      const GuiShellOptions& options, MakeGtkWindows make_windows);
  // The same with the webviews of gtk_webviews.cc (which defines it).
  static std::expected<std::unique_ptr<GtkShell>, DesktopError> create(
      const GuiShellOptions& options);
  ~GtkShell() override;

  int run() override;
  bool restart_requested() const override { return restart_; }

  void post(std::function<void()> task) override;
  void set_menu_handler(std::function<void(const std::string&)> handler) override;
  void set_command_handler(
      std::function<std::optional<CommandAnswer>(const CommandCall&)> handler) override;
  void set_close_handler(std::function<bool(const std::string&)> handler) override;
  std::expected<void, DesktopError> create_window(const WindowDefinition& definition) override;
  bool has_window(const std::string& label) override;
  std::expected<void, DesktopError> show_window(const std::string& label) override;
  std::expected<void, DesktopError> focus_window(const std::string& label) override;
  std::expected<void, DesktopError> hide_window(const std::string& label) override;
  std::expected<void, DesktopError> close_window(const std::string& label) override;
  void eval_script(const std::string& label, const std::string& script,
                   std::function<void(const std::string&)> on_error) override;
  std::expected<std::string, DesktopError> create_tray(const std::string& tooltip,
                                                       const RgbaImage& icon,
                                                       const Menu& menu) override;
  std::expected<void, DesktopError> set_tray_menu(const std::string& tray_id,
                                                  const Menu& menu) override;
  std::expected<void, DesktopError> set_menu_checked(const std::string& item_id,
                                                     bool checked) override;
  std::expected<bool, DesktopError> menu_checked(const std::string& item_id) override;
  std::expected<void, DesktopError> notify(const std::string& title,
                                           const std::string& body) override;
  void message_dialog(const std::string& title, const std::string& text, DialogKind kind) override;
  void message_dialog_and_wait(const std::string& title, const std::string& text,
                               DialogKind kind) override;
  void ask_dialog(const std::string& title, const std::string& text, DialogKind kind,
                  std::optional<std::pair<std::string, std::string>> labels,
                  std::function<void(bool)> answer) override;
  std::expected<RgbaImage, DesktopError> decode_png(std::span<const unsigned char> png) override;
  std::expected<void, DesktopError> open_path(const std::filesystem::path& path) override;
  std::expected<void, DesktopError> open_url(const std::string& url) override;
  void exit(int code) override;
  void restart() override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  bool restart_ = false;
};

// gdk-pixbuf's PNG decoder, which needs no display.
std::expected<RgbaImage, DesktopError> decode_png_rgba(std::span<const unsigned char> png);

}  // namespace zv::desktop
