/*
 * Answers the web pages' command calls and supplies the pages of the two private schemes. A call
 * passes three gates in order: its name is one of the program's own, the capability grants it to
 * the calling window, and the page's origin belongs to that window. Only then are the arguments
 * read and the work handed to the shell or to the start-at-login object. Failures come back as
 * rejections, except in open_external, which only logs them.
 */
#include "desktop/windowed/commands.h"

#include "desktop/update/updater_ui.h"
#include "desktop/windowed/module_alert_ui.h"
#include "models/json.h"
#include "platform/ascii_case.h"
#include "platform/log.h"

namespace zv::desktop {
namespace {

auto log() { return zv::platform::logger("zv_desktop_lib"); }

CommandAnswer argument_error(const std::string& command, const std::string& key, const char* type) {
  return CommandAnswer::reject("invalid args `" + key + "` for command `" + command +
                               "`: expected " + type);
}

}  // namespace

bool origin_is_windows_own(const std::string& label, const std::string& origin, uint16_t port) {
  if (label == "main") {
    std::string p = std::to_string(port);
    return origin == "http://localhost:" + p || origin == "http://127.0.0.1:" + p;
  }
  if (label == "module-alert") return origin == std::string(kModuleAlertScheme) + "://localhost";
  if (label == "update-progress") return origin == std::string(kUpdateScheme) + "://localhost";
  return false;
}

bool external_url_allowed(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = zv::platform::ascii_lower(url.substr(0, colon));
  if (scheme == "http" || scheme == "https") return url.compare(colon, 3, "://") == 0;
  return scheme == "mailto" || scheme == "tel";
}

// The context, start-at-login object and shell are kept by reference and must outlive this object.
Commands::Commands(const ApplicationContext& context, uint16_t port, StartAtLogin& autostart,
                   Shell& shell)
    : context_(context), port_(port), autostart_(autostart), shell_(shell) {}

std::optional<CommandAnswer> Commands::invoke(const CommandCall& call) {
  const std::string& name = call.command;
  const auto& names = own_commands();
  // An empty result differs from a rejection: it leaves an unknown name to the caller.
  if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
  if (!command_granted(context_, name, call.window) ||
      !origin_is_windows_own(call.window, call.origin, port_)) {
    return CommandAnswer::reject(name + " not allowed on window \"" + call.window + "\"");
  }
  // Empty, malformed or non-object arguments become an empty object, so a command that needs a key
  // answers with its argument error and the others still run.
  auto parsed = models::parse_json(call.args_json.empty() ? "{}" : call.args_json);
  models::Json args = parsed && parsed->is_object() ? std::move(*parsed) : models::Json::object();

  if (name == "greet") {
    const models::Json* it = args.find("name");
    if (!it || !it->is_string()) return argument_error(name, "name", "a string");
    return CommandAnswer::json(
        models::Json("Hello, " + it->get<std::string>() + "! You've been greeted from C++!")
            .dump());
  }
  if (name == "restart_app") {
    log()->info("Restart requested from update progress dialog.");
    shell_.restart();
    return CommandAnswer::json("null");
  }
  if (name == "close_update_progress") {
    log()->info("Closing update progress dialog without restarting.");
    close_update_progress_window(shell_);
    return CommandAnswer::json("null");
  }
  if (name == "get_autostart_enabled") {
    auto state = autostart_.read_autostart_state();
    if (!state) return CommandAnswer::reject(state.error().text());
    return CommandAnswer::json(*state ? "true" : "false");
  }
  if (name == "set_autostart_enabled") {
    auto it = args.find("enabled");
    if (!it || !it->is_boolean()) return argument_error(name, "enabled", "a boolean");
    auto state = autostart_.set_autostart(it->get<bool>());
    if (!state) return CommandAnswer::reject(state.error().text());
    // The check mark takes the state reported back, not the one requested, and is left alone when
    // the change failed.
    autostart_.update_autostart_checkmark(*state);
    return CommandAnswer::json(*state ? "true" : "false");
  }
  // open_external
  auto it = args.find("url");
  // Reached by every own command without a branch above, so a new command needs its branch before
  // this point.
  if (!it || !it->is_string()) return argument_error(name, "url", "a string");
  std::string url = it->get<std::string>();
  log()->info("Opening external URL in browser: {}", url);
  if (!external_url_allowed(url) || !opener_allows(context_, url)) {
    log()->warn("Failed to open URL in browser: only http, https, mailto and tel URLs are opened");
  } else if (auto opened = shell_.open_url(url); !opened) {
    log()->warn("Failed to open URL in browser: {}", opened.error().text());
  }
  // The page gets null even when the URL was refused or could not be opened; only the log tells.
  return CommandAnswer::json("null");
}

PageResponse serve_module_alert_page() {
  return {200, "text/html; charset=utf-8", std::string(module_alert_page())};
}

// These are the same scheme constants that origin_is_windows_own compares with, so a page served
// here matches its window's origin.
std::vector<PageScheme> page_schemes() {
  return {{kModuleAlertScheme, &serve_module_alert_page}, {kUpdateScheme, &serve_update_page}};
}

PageResponse serve_update_page() {
  return {200, "text/html; charset=utf-8", update_progress_page()};
}

}  // namespace zv::desktop
