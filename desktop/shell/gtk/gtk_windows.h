// The windows of the GTK shell: webviews from WebKitGTK on the local dashboard or on a page that
// the program serves under a scheme of its own, each with the page-to-program bridge. They are
// apart from the rest of the shell so that the mini mode's module, which shows no window, maps no
// WebKit: only the windowed module carries gtk_webviews.cc. Main thread only.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/config/desktop_error.h"
#include "desktop/shell/shell.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GError GError;

namespace zv::desktop {

class GtkWindows {
 public:
  virtual ~GtkWindows() = default;

  virtual void set_command_handler(
      std::function<std::optional<CommandAnswer>(const CommandCall&)> handler) = 0;
  virtual void set_close_handler(std::function<bool(const std::string&)> handler) = 0;
  virtual std::expected<void, DesktopError> create_window(const WindowDefinition& definition) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual std::expected<void, DesktopError> show_window(const std::string& label) = 0;
  virtual std::expected<void, DesktopError> focus_window(const std::string& label) = 0;
  virtual std::expected<void, DesktopError> hide_window(const std::string& label) = 0;
  virtual std::expected<void, DesktopError> close_window(const std::string& label) = 0;
  virtual void eval_script(const std::string& label, const std::string& script,
                           std::function<void(const std::string&)> on_error) = 0;
  // The program's icon, for the windows there are and those made later; the shell keeps it.
  virtual void set_icon(GdkPixbuf* icon) = 0;
};

// Sets the web engine up with the program's page schemes and gives the windows over it.
using MakeGtkWindows = std::unique_ptr<GtkWindows> (*)(const std::vector<PageScheme>& pages);
std::unique_ptr<GtkWindows> make_webview_windows(const std::vector<PageScheme>& pages);

// The error's text ("unknown error" without one); frees the error.
std::string take_error(GError* error);

}  // namespace zv::desktop
