// The server configuration: one record read from the TOML file "config.toml" (or
// "config-testing.toml" in the legacy testing layout) in the server's configuration folder. On
// first start the file is created holding the defaults commented out; an existing file is never
// rewritten. The record is read once at start-up and shared read-only afterwards.
//
// The file holds the API key, so it is created with mode 0600 in a folder of mode 0700.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::server {

struct ZVAuthConfig {
  std::optional<std::string> api_key;
};

struct ZVConfig {
  std::string address = "127.0.0.1";
  std::uint16_t port = 5600;
  bool testing = false;
  std::vector<std::string> cors;
  std::vector<std::string> cors_regex;
  ZVAuthConfig auth;
  std::map<std::string, std::string> custom_static;
  // Whether the file gives `port` itself. zv-desktop serves on a port of its own choosing, while
  // a zv-sync started by hand follows the file's.
  bool port_in_file = false;

  // The defaults of the profile in the process's profile cell.
  ZVConfig();
  // The defaults of `profile`: port 5666 and testing true for "testing", else 5600 and false.
  static ZVConfig defaults_for(std::string_view profile);
};

// A failed load: the fixed text and the underlying error's description.
struct ConfigError {
  enum class Kind {
    kLoad,     // the folder, the file or its contents
    kProfile,  // the profile cell refused the profile; `summary` is its whole message
  };
  Kind kind = Kind::kLoad;
  std::string summary;
  std::string detail;
  // "summary: detail"; for kProfile the summary alone.
  std::string text() const;
};

// The TOML text of a record as the default file renders it (before commenting out).
std::string render_config_toml(const ZVConfig& config);

// The default file's text for `profile`: the header line and every rendered line commented out.
std::string default_config_file_text(std::string_view profile);

// Reads a record from TOML text; `testing` follows `profile`, never the file.
std::expected<ZVConfig, ConfigError> parse_config(std::string_view text, std::string_view profile);

// Writes the default file at `path` when no regular file stands there, then reads it.
std::expected<ZVConfig, ConfigError> read_or_create_config(const std::filesystem::path& path,
                                                           std::string_view profile);

// The file of `profile` in the server's configuration folder (created when missing): "config.toml",
// or "config-testing.toml" in the legacy testing layout.
std::expected<std::filesystem::path, ConfigError> config_file_path(std::string_view profile);

// The whole load for `profile`: sets the profile cell, picks the file (the explicit path when
// given) and reads or creates it. A profile the cell refuses fails with the cell's message.
std::expected<ZVConfig, ConfigError> try_load_config(
    std::string_view profile, const std::optional<std::filesystem::path>& path);

}  // namespace zv::server
