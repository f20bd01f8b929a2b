// Small start-up steps that the run modes share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/config/cli.h"
#include "desktop/config/desktop_error.h"
#include "platform/file_lock.h"
#include "server/config.h"

namespace zv::desktop {

// The effective port: --port, else 5666 for the testing profile, else the configured port.
uint16_t effective_port(const CliArgs& args, uint16_t configured_port);

// "http://localhost:<port>/", with "?token=<form-encoded token>" when a token is given.
std::string dashboard_url(uint16_t port, const std::optional<std::string>& token);

// Logs which profile and port this instance runs with, and warns about a non-default profile on
// the default port.
void warn_profile_port(std::string_view profile, uint16_t port);

// Warns when the server configuration file of `profile` gives a port other than `port`, the one
// this instance serves on: a zv-sync started by hand follows that file's port.
void warn_server_config_port(const zv::server::ZVConfig& config, std::string_view profile,
                             uint16_t port);

// Takes the exclusive lock of the server data folder that holds `db_path` ("zv-desktop.lock"
// beside the database), held for as long as the returned lock lives and dropped by the kernel
// when the process ends. Every run mode takes it before it binds a port or starts a module, so
// that two programs never share one database. When another process holds it: a message that
// names the folder and the ways out (another profile, on another port); any other failure: a
// message with the system's error.
std::expected<zv::platform::FileLock, DesktopError> lock_data_folder(
    const std::filesystem::path& db_path);

// The dashboard folder that ZV_WEBUI_DIR names (logged), or nothing for the bundled files (logged
// too); the error text when the folder named is not there.
std::expected<std::optional<std::string>, DesktopError> webui_asset_path();

}  // namespace zv::desktop
