// The port and API key of the local server, read from the server's own configuration file so that
// the sync program talks to it the way it listens. The key is handed to the caller only and never
// written to a log.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "sync/sync_error.h"

namespace zv::sync {

struct ServerConfig {
  std::optional<std::string> api_key;  // a non-empty `auth`.`api_key` text
  std::uint16_t port = 5600;
};

// The configuration file of the active profile for the testing flag, or nothing when no
// configuration folder is known. The sync program supplies it.
using ServerConfigPathFn = std::function<std::optional<std::filesystem::path>(bool testing)>;

// Reads `path`, or the file `server_config_path` names when no path is given ("Could not get
// zv-server config path" when it names none). A file that does not exist gives no key and the
// default port (5666 with `testing`, else 5600); one that cannot be read or parsed is an error.
std::expected<ServerConfig, SyncError> read_server_config(
    bool testing, const std::optional<std::filesystem::path>& path,
    const ServerConfigPathFn& server_config_path);

}  // namespace zv::sync
