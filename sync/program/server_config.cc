/*
 * Starts from the default port and no key, then overwrites them with values from the server's TOML
 * file that have the right type and range. A wrong value is passed over, while a file that cannot
 * be parsed fails the read.
 */
#include "sync/program/server_config.h"

#include <toml++/toml.h>

#include "platform/files.h"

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
  // A missing file sets ec too, so it leaves here with the defaults before the read below could
  // make it an error.
  if (ec) return config;
  auto read = platform::read_text_file(*file);
  if (!read) return std::unexpected(read.error().text());
  const std::string& text = *read;
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(std::string(e.description()));
  }
  // value_exact converts nothing, so "5601" and 5601.0 keep the default; the range check keeps
  // 70000 from being cut down to 16 bits.
  if (auto port = root["port"].value_exact<int64_t>(); port && *port >= 0 && *port <= 65535) {
    config.port = static_cast<std::uint16_t>(*port);
  }
  if (auto key = root["auth"]["api_key"].value_exact<std::string>(); key && !key->empty()) {
    config.api_key = std::move(*key);
  }
  return config;
}

}  // namespace zv::sync
