/*
 * Reads the notification settings from TOML or JSON, writes them as TOML, and decides between the
 * local file and the server's setting. Both input forms meet in `read_config` as a JSON value, so
 * the field rules and error texts are the same for each. Reading stops at the first problem, whose
 * text is passed up through the nested readers, and `load_config` puts the file path in front.
 * `load_config` yields the local configuration, which `apply_server_config` takes and either
 * returns or replaces as a whole.
 */
#include "notify/config.h"

#include <toml++/toml.h>

#include <limits>
#include <system_error>

#include "client/notify_client.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/new_file.h"
#include "platform/text.h"

namespace zv::notify {
namespace {

namespace fs = std::filesystem;
using models::Json;
using Error = std::unexpected<std::string>;

// Describes the value actually found, for the first half of a type error. Scalars are shown with
// their value, while arrays and objects are named by kind only, which keeps a large value out of
// the message.
std::string found_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", models::json_float_text(v.get<double>()));
    case Json::value_t::string:
      return fmt::format("string {}", models::json_to_string(v));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found_text(v), expected);
}

std::expected<bool, NotifyError> read_bool(const Json& v) {
  if (!v.is_boolean()) return Error(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::string, NotifyError> read_string(const Json& v) {
  if (!v.is_string()) return Error(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Separates a wrong number from a wrong kind. 65536 and -1 are integers outside the range and give
// "invalid value", whereas 5667.0 and "5667" give "invalid type"; a float is refused even when it
// is whole.
std::expected<uint16_t, NotifyError> read_u16(const Json& v) {
  if (v.is_number_unsigned() && v.get<uint64_t>() <= 65535) return v.get<uint16_t>();
  if (v.is_number_integer()) {
    return Error(fmt::format("invalid value: {}, expected u16", found_text(v)));
  }
  return Error(invalid_type(v, "u16"));
}

// Accepts only elements stored as unsigned, which is why `toml_to_json` has to store non-negative
// integers that way. One bad element fails the whole list, and an empty list is valid.
std::expected<std::vector<uint64_t>, NotifyError> read_u64_list(const Json& v) {
  if (!v.is_array()) return Error(invalid_type(v, "a sequence"));
  std::vector<uint64_t> out;
  for (const Json& e : v) {
    if (e.is_number_unsigned()) {
      out.push_back(e.get<uint64_t>());
    } else if (e.is_number_integer()) {
      return Error(fmt::format("invalid value: {}, expected u64", found_text(e)));
    } else {
      return Error(invalid_type(e, "u64"));
    }
  }
  return out;
}

// Reads one alert. `category`, `thresholds_minutes` and `positive` are required, `label` is
// optional and unknown keys are skipped. The three flags record which keys were seen, because an
// empty category or a false `positive` could not otherwise be told from an absent one.
std::expected<AlertConfig, NotifyError> read_alert(const Json& v) {
  if (!v.is_object()) return Error(invalid_type(v, "struct AlertConfig"));
  AlertConfig alert;
  bool has_category = false, has_thresholds = false, has_positive = false;
  for (const auto& [key, value] : v.items()) {
    if (key == "category") {
      auto s = read_string(value);
      if (!s) return Error(s.error().text());
      alert.category = *s;
      has_category = true;
    } else if (key == "label") {
      // A null label counts as no label. The other fields have no such exception, so null there is
      // a type error.
      if (value.is_null()) continue;
      auto s = read_string(value);
      if (!s) return Error(s.error().text());
      alert.label = *s;
    } else if (key == "thresholds_minutes") {
      auto list = read_u64_list(value);
      if (!list) return Error(list.error().text());
      alert.thresholds_minutes = std::move(*list);
      has_thresholds = true;
    } else if (key == "positive") {
      auto b = read_bool(value);
      if (!b) return Error(b.error().text());
      alert.positive = *b;
      has_positive = true;
    }
  }
  // These checks come after the loop, so a wrong type in a present field is reported ahead of a
  // missing field.
  if (!has_category) return Error("missing field `category`");
  if (!has_thresholds) return Error("missing field `thresholds_minutes`");
  if (!has_positive) return Error("missing field `positive`");
  return alert;
}

// One reader for both forms: a TOML document is first turned into the JSON value of its tables.
std::expected<NotificationConfig, NotifyError> read_config(const Json& v) {
  if (!v.is_object()) return Error(invalid_type(v, "struct NotificationConfig"));
  // Starting from the defaults is what gives absent keys their value; the loop below only
  // overwrites what the input names.
  NotificationConfig config = default_config();
  for (const auto& [key, value] : v.items()) {
    // Starts out as success, so a key that matches no branch passes the check at the end of the
    // loop and is ignored.
    std::expected<void, NotifyError> ok;
    const auto set_bool = [&](bool& field) -> std::expected<void, NotifyError> {
      auto b = read_bool(value);
      if (!b) return Error(b.error().text());
      field = *b;
      return {};
    };
    if (key == "alerts") {
      if (!value.is_array()) return Error(invalid_type(value, "a sequence"));
      std::vector<AlertConfig> alerts;
      for (const Json& a : value) {
        auto alert = read_alert(a);
        if (!alert) return Error(alert.error().text());
        alerts.push_back(std::move(*alert));
      }
      // The list replaces the default alerts and is not merged with them: `alerts = []` leaves no
      // alerts at all. It is assigned only after every element has been read.
      config.alerts = std::move(alerts);
    } else if (key == "hourly_checkins") {
      ok = set_bool(config.hourly_checkins);
    } else if (key == "new_day_greetings") {
      ok = set_bool(config.new_day_greetings);
    } else if (key == "server_monitoring") {
      ok = set_bool(config.server_monitoring);
    } else if (key == "productivity_score") {
      ok = set_bool(config.productivity_score);
    } else if (key == "http_port") {
      auto port = read_u16(value);
      if (!port) return Error(port.error().text());
      config.http_port = *port;
    }
    if (!ok) return Error(ok.error().text());
  }
  return config;
}

// Converts a TOML node and everything below it, recursively, into the JSON kinds that the readers
// check.
Json toml_to_json(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    Json out = Json::object();
    for (const auto& [k, v] : *t) out[std::string(k.str())] = toml_to_json(v);
    return out;
  }
  if (const auto* a = node.as_array()) {
    Json out = Json::array();
    for (const auto& v : *a) out.push_back(toml_to_json(v));
    return out;
  }
  if (const auto* s = node.as_string()) return Json(s->get());
  if (const auto* i = node.as_integer()) {
    int64_t n = i->get();
    // The sign chooses the JSON number kind: 60 is stored as unsigned and passes `read_u16` and
    // `read_u64_list`, while -1 stays signed and is refused there as an invalid value.
    return n >= 0 ? Json(static_cast<uint64_t>(n)) : Json(n);
  }
  if (const auto* f = node.as_floating_point()) return Json(f->get());
  if (const auto* b = node.as_boolean()) return Json(b->get());
  // Dates and times have no JSON kind; as text they fail every field as a wrong type.
  (void)node;
  return Json("date-time");
}

}  // namespace

// Sets only the alerts; the scalar settings come from the member initialisers of
// `NotificationConfig`. `load_config` writes this result to a new file, so a change here alters
// both that file's text and the meaning of absent keys.
NotificationConfig default_config() {
  NotificationConfig c;
  c.alerts = {
      {"All", "All", {60, 120, 240, 360, 480}, false},
      {"Media > Social Media", "\U0001F426 Social Media", {15, 30, 60}, false},
      {"Media", "\U0001F4FA Media", {30, 60, 120, 240}, false},
      {"Work", "\U0001F4BC Work", {15, 30, 60, 120, 240}, true},
  };
  return c;
}

std::expected<NotificationConfig, NotifyError> config_from_toml(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The parser's position is where the faulty part begins, and its line and column go into the
    // message so that the user can find it.
    const auto& where = e.source().begin;
    return Error(platform::toml_parse_error_text(e.description(), where.line, where.column));
  }
  return read_config(toml_to_json(table));
}

std::expected<NotificationConfig, NotifyError> config_from_json(const Json& value) {
  return read_config(value);
}

// Writes the text by hand in a fixed layout. The scalar settings must come before the first
// `[[alerts]]` header, since in TOML a key below such a header belongs to that alert and would be
// ignored when read back.
std::expected<std::string, NotifyError> config_to_toml(const NotificationConfig& config) {
  std::string out = fmt::format(
      "hourly_checkins = {}\nnew_day_greetings = {}\nserver_monitoring = {}\n"
      "productivity_score = {}\nhttp_port = {}\n",
      config.hourly_checkins, config.new_day_greetings, config.server_monitoring,
      config.productivity_score, config.http_port);
  for (const AlertConfig& alert : config.alerts) {
    out += "\n[[alerts]]\ncategory = ";
    out += platform::toml_basic_string(alert.category);
    out += '\n';
    // An absent label writes no line and so reads back as absent, while an empty one is written as
    // an empty string and stays distinct.
    if (alert.label) {
      out += "label = ";
      out += platform::toml_basic_string(*alert.label);
      out += '\n';
    }
    out += "thresholds_minutes = [";
    for (uint64_t mark : alert.thresholds_minutes) {
      // TOML integers are read as signed 64-bit numbers, but thresholds are unsigned. A threshold
      // of 2^63 could not be read back, so it fails the whole conversion and the text built so far
      // is discarded.
      if (mark > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Error(fmt::format("out-of-range value for TOML integer: {}", mark));
      }
    }
    const auto& marks = alert.thresholds_minutes;
    // The layout depends on the count: none gives `[]`, a single 60 gives `[60]`, and two or more
    // go one to a line, each with a trailing comma.
    if (marks.size() == 1) {
      out += fmt::format("{}", marks[0]);
    } else if (marks.size() > 1) {
      out += '\n';
      for (uint64_t mark : marks) out += fmt::format("    {},\n", mark);
    }
    out += "]\n";
    out += fmt::format("positive = {}\n", alert.positive);
  }
  return out;
}

fs::path default_config_path() {
  std::optional<fs::path> base = platform::config_base_dir();
  return base.value_or(fs::path(".")) / "zorvek" / "zv-notify" / "config.toml";
}

std::expected<NotificationConfig, NotifyError> load_config(const std::optional<fs::path>& given) {
  auto log = platform::logger("zv_notify");
  fs::path path = given.value_or(default_config_path());
  std::error_code ec;
  // The link itself is examined and not its target, so a symbolic link that points nowhere counts
  // as present. It then fails in the read below, and no default file is created for it.
  fs::file_status status = fs::symlink_status(path, ec);
  // Only a missing file is a missing configuration: any other failure to look at it is reported
  // by the read below rather than answered by writing over it.
  if (status.type() == fs::file_type::not_found) {
    log->info("Config file not found at {}, creating default configuration", path.string());
    fs::path parent = path.parent_path();
    // A bare file name such as `config.toml` has an empty parent, and there is no folder to
    // create.
    if (!parent.empty()) {
      fs::create_directories(parent, ec);
      if (ec) {
        return Error(
            fmt::format("Failed to create config directory {}: {}", parent.string(), ec.message()));
      }
    }
    NotificationConfig config = default_config();
    auto text = config_to_toml(config);
    if (!text)
      return Error(fmt::format("Failed to serialize default config: {}", text.error().text()));
    auto written = platform::write_first_file(path, *text);
    if (!written) {
      return Error(
          fmt::format("Failed to write config file {}: {}", path.string(), written.error().text()));
    }
    // True means that this call created the file, so the defaults just written can be returned
    // without reading them back.
    if (*written) {
      log->info("Default configuration saved to {}", path.string());
      return config;
    }
    // Another process created the file meanwhile: read it like any present file.
  }
  auto text = platform::read_text_file(path);
  if (!text) {
    return Error(
        fmt::format("Failed to read config file {}: {}", path.string(), text.error().text()));
  }
  auto config = config_from_toml(*text);
  if (!config) {
    return Error(
        fmt::format("Failed to parse config file {}: {}", path.string(), config.error().text()));
  }
  log->info("Loaded configuration from {}", path.string());
  return config;
}

// Keeps `local` in three cases: the setting could not be fetched, it is null, or it does not read
// as a configuration. Otherwise the server's value wins outright, and keys it leaves out take the
// built-in defaults, not the local values. Even an empty object `{}` therefore replaces the local
// configuration with the defaults.
NotificationConfig choose_config(const std::expected<Json, NotifyError>& setting,
                                 NotificationConfig local) {
  auto log = platform::logger("zv_notify");
  if (!setting) {
    log->debug("No zv-notify config on server (using local TOML): {}", setting.error().text());
    return local;
  }
  if (setting->is_null()) {
    log->debug("No zv-notify config on server (using local TOML)");
    return local;
  }
  auto config = config_from_json(*setting);
  if (!config) {
    log->warn("Server zv-notify config is malformed, falling back to local config: {}",
              config.error().text());
    return local;
  }
  log->info("Loaded configuration from Zorvek settings API (overrides local TOML)");
  return *config;
}

NotificationConfig apply_server_config(const client::notify::ZvClient& client,
                                       NotificationConfig local) {
  auto setting = client.get_setting("zv-notify");
  // A failed request is reduced to its error text, so that `choose_config` can decide without a
  // client or a server.
  if (!setting) return choose_config(std::unexpected(setting.error().text()), std::move(local));
  return choose_config(*setting, std::move(local));
}

}  // namespace zv::notify
