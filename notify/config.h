// The configuration of the notification service: threshold alerts and five scalar settings, read
// from the TOML file or from the server setting "zv-notify" (a JSON value), and the default
// configuration, which is both what a new file holds and what every absent key reads as.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/json.h"
#include "notify/notify_error.h"

namespace zv::notify {

struct AlertConfig {
  std::string category;
  std::optional<std::string> label;
  std::vector<uint64_t> thresholds_minutes;
  bool positive = false;

  bool operator==(const AlertConfig&) const = default;
};

struct NotificationConfig {
  std::vector<AlertConfig> alerts;
  bool hourly_checkins = true;
  bool new_day_greetings = true;
  bool server_monitoring = true;
  bool productivity_score = true;
  uint16_t http_port = 0;

  bool operator==(const NotificationConfig&) const = default;
};

NotificationConfig default_config();

// Reads the whole text of a configuration file; the error names the first problem and where.
std::expected<NotificationConfig, NotifyError> config_from_toml(std::string_view text);
// Reads a parsed JSON value (not null) as a configuration.
std::expected<NotificationConfig, NotifyError> config_from_json(const models::Json& value);
// The TOML text of a configuration; fails for a threshold above 2^63 - 1.
std::expected<std::string, NotifyError> config_to_toml(const NotificationConfig& config);

// zorvek/zv-notify/config.toml under the configuration folder ("." when there is none).
std::filesystem::path default_config_path();

// The file at `path` (absent: the default path); a missing file is first written with the
// default configuration.
std::expected<NotificationConfig, NotifyError> load_config(
    const std::optional<std::filesystem::path>& path);

}  // namespace zv::notify

namespace zv::client::notify {
class ZvClient;
}

namespace zv::notify {

// The configuration in force: the server's setting "zv-notify" when it holds a valid one (the
// local configuration is then dropped whole), else `local`. Never fails.
NotificationConfig apply_server_config(const client::notify::ZvClient& client,
                                       NotificationConfig local);
// The same decision over the setting already fetched (or the client's error text).
NotificationConfig choose_config(const std::expected<models::Json, NotifyError>& setting,
                                 NotificationConfig local);

}  // namespace zv::notify
