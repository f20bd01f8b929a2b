// The application context of the windowed mode: who the program is (name, version, identifier),
// its icon, the updater's settings, the permissions of the program's own webview commands and the
// window capability that says which window may call which of them. Built once at windowed start,
// read-only afterwards.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "desktop/shell/shell.h"
#include "desktop/update/updater.h"

namespace zv::desktop {

inline constexpr char kProductName[] = "zv-desktop";
inline constexpr char kAppVersion[] = "0.14.0-beta.8";

// One permission: the commands it allows and denies.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionManifest {
  std::map<std::string, Permission> permissions;  // by identifier
};

// One grant of one command: the exact window labels it admits, for local pages only.
struct CommandGrant {
  std::vector<std::string> windows;
};

struct WindowCapability {
  std::map<std::string, std::vector<CommandGrant>> grants;  // by command key
  std::map<std::string, std::vector<CommandGrant>> denied;  // none
  std::vector<std::string> opener_allow;                    // URL patterns, "*" any text
  bool own_commands = true;
};

struct UpdaterSettings {
  bool dialog = false;
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string authors;
  RgbaImage default_window_icon;  // 32 x 32
  UpdaterSettings updater;
  std::map<std::string, PermissionManifest> manifests;  // "__app-acl__": the program's own
  WindowCapability capability;
};

// The program's six webview commands, in name order.
const std::vector<std::string>& own_commands();

// "allow-" and the command with "_" turned into "-".
std::string permission_identifier(const std::string& command);

ApplicationContext build_application_context();

// Whether the capability grants `command` to the window `label` for a page of a local origin.
bool command_granted(const ApplicationContext& context, const std::string& command,
                     const std::string& label);

// Whether `url` matches an allow pattern of the opener scope.
bool opener_allows(const ApplicationContext& context, const std::string& url);

// The options of this program's update check: the context's endpoint and key, its version, and
// the running program file.
UpdateOptions update_options(const ApplicationContext& context);

}  // namespace zv::desktop
