/*
 * Builds the application context of the windowed mode and answers questions from it. Building
 * fills in the identity, the icon, the updater settings, one permission for each own command and
 * the grants that tie commands to window labels. The query functions only read that data. A new
 * command needs an entry both in own_commands and in a grant list, since a command without a grant
 * is refused for every window.
 */
#include "desktop/windowed/app_context.h"

#include <algorithm>
#include <cmath>

#include "platform/exec_self.h"

namespace zv::desktop {
namespace {

#ifndef ZV_UPDATE_ENDPOINT
// The build can define the endpoint and the key; these definitions apply only when it does not.
#define ZV_UPDATE_ENDPOINT ""
#endif
#ifndef ZV_UPDATE_PUBKEY
#define ZV_UPDATE_PUBKEY ""
#endif

// The program's icon at 32 x 32: a blue disc with a white "Z", edges smoothed by coverage.
RgbaImage make_icon() {
  constexpr int kSize = 32;
  RgbaImage icon{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4, 0)};
  // Turns a signed distance from an edge in pixels, negative inside the shape, into opacity. A
  // distance of -0.5 or less gives 1, 0 gives 0.5, and 0.5 or more gives 0, so edges fade over one
  // pixel.
  auto coverage = [](double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); };
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Distances are measured from the centre of the pixel, not from its corner.
      double px = x + 0.5, py = y + 0.5;
      // A circle of radius 15 around (16, 16) leaves a margin of one pixel on each side.
      double disc = coverage(std::hypot(px - 16, py - 16) - 15);
      // The Z: top bar, bottom bar and the diagonal between them.
      double bar_top = (py >= 8 && py <= 11 && px >= 9 && px <= 23) ? 1 : 0;
      double bar_bottom = (py >= 21 && py <= 24 && px >= 9 && px <= 23) ? 1 : 0;
      // The line is px + py = 33, and dividing by the square root of 2 gives the distance at a
      // right angle to it; 1.8 is half the stroke's width. Pixel (16, 16) has its centre on the
      // line and is fully covered.
      double diag = coverage(std::abs((px - 9) + (py - 24)) / std::sqrt(2.0) - 1.8) *
                    (py > 9 && py < 23 ? 1 : 0);
      double mark = std::max({bar_top, bar_bottom, diag});
      uint8_t* p = &icon.rgba[(y * kSize + x) * 4];
      // Each channel goes from the disc's colour to white as `mark` goes from 0 to 1: red is 31 at
      // 0, 143 at 0.5 and 255 at 1. Alpha depends on the disc alone.
      p[0] = static_cast<uint8_t>(std::lround(0x1f + (255 - 0x1f) * mark));
      p[1] = static_cast<uint8_t>(std::lround(0x5f + (255 - 0x5f) * mark));
      p[2] = static_cast<uint8_t>(std::lround(0xd1 + (255 - 0xd1) * mark));
      p[3] = static_cast<uint8_t>(std::lround(255 * disc));
    }
  }
  return icon;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (size_t i = 0; i <= text.size(); ++i) {
      if (glob_match(pattern.substr(1), text.substr(i))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() &&
         glob_match(pattern.substr(1), text.substr(1));
}

}  // namespace

const std::vector<std::string>& own_commands() {
  static const std::vector<std::string> kCommands = {
      "close_update_progress", "get_autostart_enabled", "greet",
      "open_external",         "restart_app",           "set_autostart_enabled"};
  return kCommands;
}

std::string permission_identifier(const std::string& command) {
  std::string id = "allow-" + command;
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

ApplicationContext build_application_context() {
  ApplicationContext c;
  c.product_name = kProductName;
  c.version = kAppVersion;
  c.identifier = "dev.zorvek.zv-desktop";
  c.description = "Zorvek records your computer activity in a local store";
  c.default_window_icon = make_icon();
  c.updater.dialog = false;
  if (std::string endpoint = ZV_UPDATE_ENDPOINT; !endpoint.empty()) {
    c.updater.endpoints.push_back(endpoint);
  }
  c.updater.pubkey = ZV_UPDATE_PUBKEY;

  PermissionManifest own;
  for (const auto& command : own_commands()) {
    std::string id = permission_identifier(command);
    own.permissions.emplace(id, Permission{id, {command}, {}});
  }
  c.manifests.emplace("__app-acl__", std::move(own));

  const CommandGrant main_group{{"main", "module-alert"}};
  const CommandGrant update_group{{"update-progress"}};
  // This list and the next one together cover all of own_commands, and no command is in both.
  for (const char* command :
       {"greet", "open_external", "get_autostart_enabled", "set_autostart_enabled"}) {
    c.capability.grants[command] = {main_group};
  }
  for (const char* command : {"close_update_progress", "restart_app"}) {
    c.capability.grants[command] = {update_group};
  }
  c.capability.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  c.capability.own_commands = true;
  return c;
}

// A denial wins over a grant, and a command found in neither table is refused. Labels must be
// equal: "restart_app" is granted to "update-progress" but not to "main".
bool command_granted(const ApplicationContext& context, const std::string& command,
                     const std::string& label) {
  auto matches = [&](const std::map<std::string, std::vector<CommandGrant>>& table) {
    auto it = table.find(command);
    if (it == table.end()) return false;
    for (const auto& grant : it->second) {
      if (std::find(grant.windows.begin(), grant.windows.end(), label) != grant.windows.end()) {
        return true;
      }
    }
    return false;
  };
  return !matches(context.capability.denied) && matches(context.capability.grants);
}

bool opener_allows(const ApplicationContext& context, const std::string& url) {
  for (const auto& pattern : context.capability.opener_allow) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

// If the program's path is not known, install_target is an empty path and not an error.
UpdateOptions update_options(const ApplicationContext& context) {
  UpdateOptions s;
  s.endpoints = context.updater.endpoints;
  s.pubkey = context.updater.pubkey;
  s.current_version = context.version;
  // The program's path as it was at start: an installed update stands there, not at the path of
  // the running image.
  s.install_target = platform::program_file().value_or(std::filesystem::path());
  return s;
}

}  // namespace zv::desktop
