/*
 * Reads the local server's port and API key from a TOML file over preset defaults, which stay in
 * force when the file is missing or a value has the wrong type or range.
 */
#include "sync/server_config.h"

#include <toml++/toml.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/utf8.h"

namespace zv::sync {

namespace fs = std::filesystem;

std::expected<ServerConfig, SyncError> read_server_config(
    bool testing, const std::optional<fs::path>& path,
    const ServerConfigPathFn& server_config_path) {
  std::optional<fs::path> file = path;
  if (!file && server_config_path) file = server_config_path(testing);
  if (!file) return std::unexpected("Could not get zv-server config path");
  ServerConfig config;
  config.port = testing ? 5666 : 5600;
  std::error_code ec;
  const fs::file_status status = fs::status(*file, ec);
  if (ec) return config;
  // On Linux a directory can be opened as a stream and fails only when read, so it is caught
  // beforehand.
  if (fs::is_directory(status))
    return std::unexpected(std::make_error_code(std::errc::is_a_directory).message());
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
  const std::string text = buffer.str();
  if (!platform::is_valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(std::string(e.description()));
  }
  // No conversion takes place: a quoted port or 5600.0 is ignored. The range is checked before
  // narrowing, as 65536 would otherwise wrap to 0.
  if (auto port = root["port"].value_exact<int64_t>(); port && *port >= 0 && *port <= 65535) {
    config.port = static_cast<std::uint16_t>(*port);
  }
  if (auto key = root["auth"]["api_key"].value_exact<std::string>(); key && !key->empty()) {
    config.api_key = std::move(*key);
  }
  return config;
}

}  // namespace zv::sync
