// The program's six webview commands and the two page schemes. A call runs only when the window
// capability grants the command to the calling window and the page's origin is that window's own:
// the dashboard on http://localhost:<port> or http://127.0.0.1:<port> for "main", the scheme pages
// for "module-alert" and "update-progress". Every other page gets nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/shell.h"
#include "desktop/windowed/app_context.h"
#include "desktop/windowed/autostart.h"

namespace zv::desktop {

// Whether a page of `origin` ("scheme://host[:port]") counts as the window's own.
bool origin_is_windows_own(const std::string& label, const std::string& origin, uint16_t port);

// Whether open_external may hand `url` to the system: http, https, mailto and tel only.
bool external_url_allowed(const std::string& url);

class Commands {
 public:
  Commands(const ApplicationContext& context, uint16_t port, StartAtLogin& autostart, Shell& shell);
  // Nothing when `call.command` is none of the program's commands.
  std::optional<CommandAnswer> invoke(const CommandCall& call);

 private:
  const ApplicationContext& context_;
  uint16_t port_;
  StartAtLogin& autostart_;
  Shell& shell_;
};

// Every request of the scheme gets the same page, whatever its path.
PageResponse serve_module_alert_page();
PageResponse serve_update_page();

// The two schemes with their pages, as a window shell registers them.
std::vector<PageScheme> page_schemes();

}  // namespace zv::desktop
