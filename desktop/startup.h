// Small start-up steps that the run modes share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "desktop/cli.h"
#include "platform/file_lock.h"

namespace zv::desktop {

// The effective port: --port, else 5666 for the testing profile, else the configured port.
uint16_t effective_port(const CliArgs& args, uint16_t configured_port);

// True when 127.0.0.1:`port` is free, false when in use, or the I/O error.
std::expected<bool, std::error_code> check_port_available(uint16_t port);

// "http://localhost:<port>/", with "?token=<form-encoded token>" when a token is given.
std::string dashboard_url(uint16_t port, const std::optional<std::string>& token);

// Logs which profile and port this instance runs with, and warns about a non-default profile on
// the default port.
void warn_profile_port(std::string_view profile, uint16_t port);

// Takes the exclusive lock of the server data folder that holds `db_path` ("zv-desktop.lock"
// beside the database), held for as long as the returned lock lives and dropped by the kernel
// when the process ends. Every run mode takes it before it binds a port or starts a module, so
// that two programs never share one database. When another process holds it: a message that
// names the folder and the ways out; any other failure: a message with the system's error.
std::expected<zv::platform::FileLock, std::string> lock_data_folder(
    const std::filesystem::path& db_path);

// ZV_DISABLE_AUTO_UPDATE holds 1, true, yes or on (any case).
bool auto_update_disabled();

}  // namespace zv::desktop
