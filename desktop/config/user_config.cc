/*
 * Reads the user's TOML configuration into a UserConfig, writes one back as text, and keeps the
 * loaded record for the life of the process. Loading runs once, on the first call of user_config,
 * first_run or user_config_malformed: it writes a default file when none exists, and otherwise
 * parses the text and maps the tree field by field. The map functions fill an output argument and
 * return an error or nothing, and the first error ends the mapping. A file that cannot be
 * understood gives the defaults and a warning, while one that cannot be read ends the process.
 */
#include "desktop/config/user_config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <sstream>

#include "desktop/config/dirs.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/panic.h"
#include "platform/text.h"

namespace zv::desktop {
namespace {

// A mapping failure: the text the reader reports, optionally at the place of the node.
struct MapError {
  std::string message;
};

// A node that did not come from parsed text has no position; the message then ends without a
// place.
std::string where(const toml::node& node) {
  const auto& src = node.source();
  if (!src.begin) return "";
  return " at line " + std::to_string(src.begin.line) + " column " +
         std::to_string(src.begin.column);
}

// Names the type and, for simple values, the value as it appears in the message: 70000 becomes
// "integer `70000`". Dates, times and their combination share the last name.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string \"" + std::string(*node.as_string()) + "\"";
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      std::ostringstream out;
      out << node.as_floating_point()->get();
      return "floating point `" + out.str() + "`";
    }
    case toml::node_type::boolean:
      return std::string("boolean `") + (node.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    default:
      return "date-time";
  }
}

MapError invalid_type(const toml::node& node, const std::string& expected) {
  return {"invalid type: " + describe(node) + ", expected " + expected + where(node)};
}

// An absent field has no node, so this message carries no position.
MapError missing(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

std::variant<bool, MapError> read_bool(const toml::node& node) {
  if (!node.is_boolean()) return invalid_type(node, "a boolean");
  return node.as_boolean()->get();
}

// Copies the error out of the variant, so that a caller with another return type can pass it on.
// When the variant holds a value, `out` is left as it was.
template <typename T>
bool failed(const std::variant<T, MapError>& v, MapError& out) {
  if (auto* e = std::get_if<MapError>(&v)) {
    out = *e;
    return true;
  }
  return false;
}

// The entries of a table in the order in which the text gives them. Fields are read in that
// order, so the first bad value in the text is the one reported; a required field that is absent
// is reported only when every present field has been read.
std::vector<std::pair<std::string_view, const toml::node*>> in_text_order(
    const toml::table& table) {
  // toml::table iterates by key, not by position, hence the sort. The views and pointers refer
  // into `table`, which must outlive the result.
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  std::vector<toml::source_position> at;
  for (const auto& [key, value] : table) {
    entries.emplace_back(key.str(), &value);
    at.push_back(key.source().begin);
  }
  // Sorts indexes instead of entries, because the positions are in a separate vector and both must
  // stay paired.
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (at[a].line != at[b].line) return at[a].line < at[b].line;
    // The column decides within one line, as in an inline table: in { minimized = 1, enabled = 2 }
    // the error is about minimized.
    return at[a].column < at[b].column;
  });
  std::vector<std::pair<std::string_view, const toml::node*>> sorted;
  for (size_t i : order) sorted.push_back(entries[i]);
  return sorted;
}

// Accepts a plain string or a table with a string `name` and an optional string `args`. { name =
// "m" } gives empty args, and other keys in the table are ignored.
std::optional<MapError> map_module(const toml::node& node, ModuleEntry& out) {
  if (node.is_string()) {
    out = std::string(*node.as_string());
    return std::nullopt;
  }
  const toml::table* t = node.as_table();
  const toml::node* name = t ? t->get("name") : nullptr;
  const toml::node* args = t ? t->get("args") : nullptr;
  // All wrong shapes share one message that points at the whole entry, not at the key at fault.
  if (!t || !name || !name->is_string() || (args && !args->is_string())) {
    return MapError{"data did not match any variant of untagged enum ModuleEntry" + where(node)};
  }
  out = ModuleEntryFull{std::string(*name->as_string()),
                        args ? std::string(*args->as_string()) : std::string()};
  return std::nullopt;
}

// Writes into `out` while reading, so after an error it may be half filled; parse_user_config then
// drops the whole record. Unknown keys are passed over.
std::optional<MapError> map_autostart(const toml::node& node, AutostartConfig& out) {
  const toml::table* t = node.as_table();
  if (!t) return invalid_type(node, "struct AutostartConfig");
  bool has_enabled = false, has_minimized = false, has_modules = false;
  MapError err;
  for (const auto& [key, value] : in_text_order(*t)) {
    if (key == "enabled" || key == "minimized") {
      auto b = read_bool(*value);
      if (failed(b, err)) return err;
      (key == "enabled" ? out.enabled : out.minimized) = std::get<bool>(b);
      (key == "enabled" ? has_enabled : has_minimized) = true;
    } else if (key == "modules") {
      const toml::array* list = value->as_array();
      if (!list) return invalid_type(*value, "a sequence");
      // The list in the text replaces the one already in `out` instead of adding to it.
      out.modules.clear();
      for (const toml::node& element : *list) {
        ModuleEntry entry;
        if (auto e = map_module(element, entry)) return e;
        out.modules.push_back(std::move(entry));
      }
      has_modules = true;
    }
  }
  // With several fields absent, only the first in this order is reported.
  if (!has_enabled) return missing("enabled");
  if (!has_minimized) return missing("minimized");
  if (!has_modules) return missing("modules");
  return std::nullopt;
}

std::optional<MapError> map_port(const toml::node& port, UserConfig& out) {
  if (!port.is_integer()) return invalid_type(port, "u16");
  // TOML integers have 64 bits, so the range is checked before narrowing; cast unchecked, 65537
  // would turn into port 1.
  int64_t port_value = port.as_integer()->get();
  if (port_value < 0 || port_value > 65535) {
    return MapError{"invalid value: " + describe(port) + ", expected u16" + where(port)};
  }
  // Port 0 would let the system pick a port that nothing else is told about.
  if (port_value == 0) {
    return MapError{"invalid value: integer `0`, expected a port from 1 to 65535" + where(port)};
  }
  out.port = static_cast<uint16_t>(port_value);
  return std::nullopt;
}

// port, discovery_paths and autostart must be present; module_args and updates may be left out.
// Unknown keys are ignored, so they do not make a file malformed.
std::optional<MapError> map_config(const toml::table& root, UserConfig& out) {
  bool has_port = false, has_paths = false, has_autostart = false;
  // The optional sections are reset first, so leaving one out means its defaults and not whatever
  // `out` held before.
  out.module_args.clear();
  out.updates = UpdatesConfig{};
  for (const auto& [key, value] : in_text_order(root)) {
    if (key == "port") {
      if (auto e = map_port(*value, out)) return e;
      has_port = true;
    } else if (key == "discovery_paths") {
      const toml::array* path_list = value->as_array();
      if (!path_list) return invalid_type(*value, "a sequence");
      // A new UserConfig already holds the default folders; they are dropped here, so an empty
      // list in the file means no folders at all.
      out.discovery_paths.clear();
      for (const toml::node& p : *path_list) {
        if (!p.is_string()) return invalid_type(p, "a string");
        out.discovery_paths.emplace_back(*p.as_string());
      }
      has_paths = true;
    } else if (key == "autostart") {
      if (auto e = map_autostart(*value, out.autostart)) return e;
      has_autostart = true;
    } else if (key == "module_args") {
      const toml::table* t = value->as_table();
      if (!t) return invalid_type(*value, "a map");
      for (const auto& [arg_key, arg] : in_text_order(*t)) {
        // An unquoted key with a dot, such as a.b = "x", is a nested table in TOML and is refused
        // here as a map.
        if (!arg->is_string()) return invalid_type(*arg, "a string");
        out.module_args.emplace(std::string(arg_key), std::string(*arg->as_string()));
      }
    } else if (key == "updates") {
      const toml::table* t = value->as_table();
      if (!t) return invalid_type(*value, "struct UpdatesConfig");
      // A section without this key is valid and keeps the default set above.
      if (const toml::node* auto_download = t->get("auto_download")) {
        MapError err;
        auto b = read_bool(*auto_download);
        if (failed(b, err)) return err;
        out.updates.auto_download = std::get<bool>(b);
      }
    }
  }
  if (!has_port) return missing("port");
  if (!has_paths) return missing("discovery_paths");
  if (!has_autostart) return missing("autostart");
  return std::nullopt;
}

std::string toml_string(std::string_view text) { return platform::toml_basic_string(text); }

const char* boolean(bool b) { return b ? "true" : "false"; }

// The flags are filled together with the configuration under `once`, so they mean nothing until
// the load has run.
struct LoadedConfig {
  std::once_flag once;
  UserConfig config;
  bool first_run = false;
  bool malformed = false;
};

// A static inside the function is built on first use. That matters because the UserConfig
// constructor looks up the home folder, which would otherwise happen before main.
LoadedConfig& loaded() {
  static LoadedConfig cell;
  return cell;
}

// Sets `first` only when the file was absent and `malformed` only when its contents were rejected,
// so the two are not true together.
UserConfig load_user_config(bool& first, bool& malformed) {
  std::filesystem::path path = config_file_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    first = true;
    UserConfig defaults;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) zv::platform::fatal_error("Failed to create config dir: " + ec.message());
    // A default file that cannot be written ends the start; the program does not go on with
    // defaults held only in memory.
    if (auto w = write_config_file(defaults, path); !w) {
      zv::platform::fatal_error("Failed to write config file: " + w.error().message());
    }
    return defaults;
  }
  first = false;
  auto content = zv::platform::read_text_file(path);
  // Bytes that are not UTF-8 count as bad contents and take the same way as a syntax error below;
  // other read errors are fatal.
  if (!content && !content.error().invalid_utf8()) {
    zv::platform::fatal_error("Failed to read config file: " + content.error().text());
  }
  std::expected<UserConfig, DesktopError> parsed =
      content ? parse_user_config(*content) : std::unexpected(content.error().text());
  if (parsed) return *parsed;
  zv::platform::logger("zv_desktop_lib")
      ->warn("Failed to parse config file: {}. Using default config.", parsed.error().text());
  // The file is left as it is, so the user's text can still be corrected by hand.
  malformed = true;
  return UserConfig{};
}

}  // namespace

UserConfig::UserConfig() : discovery_paths(default_discovery_paths()) {}

std::expected<UserConfig, DesktopError> parse_user_config(const std::string& text) {
  toml::table root;
  // toml::parse reports bad syntax by throwing; the exception is turned into an error value here,
  // so callers need only check the result.
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(platform::toml_parse_error_text(e.description(), e.source().begin.line,
                                                           e.source().begin.column));
  }
  UserConfig config;
  if (auto err = map_config(root, config)) return std::unexpected(err->message);
  return config;
}

// Builds the text by hand, which fixes the order and layout. Strings go through toml_string, so
// quotes and backslashes in paths or arguments survive being read back.
std::string user_config_text(const UserConfig& config) {
  // The top-level keys must come before the first section header: in TOML, a key after [autostart]
  // would belong to that table.
  std::string out = "port = " + std::to_string(config.port) + "\n";
  if (config.discovery_paths.empty()) {
    out += "discovery_paths = []\n\n\n";
  } else {
    out += "discovery_paths = [\n";
    for (const auto& p : config.discovery_paths) out += "  " + toml_string(p) + ",\n";
    out += "]\n\n";
  }
  out += "[autostart]\n";
  out += std::string("enabled = ") + boolean(config.autostart.enabled) + "\n";
  out += std::string("minimized = ") + boolean(config.autostart.minimized) + "\n";
  out += "modules = [\n";
  std::string entries;
  for (const auto& m : config.autostart.modules) {
    // An entry is written back in the form it was read in, a bare string or a table with name and
    // args.
    if (const auto* name = std::get_if<std::string>(&m)) {
      entries += "  " + toml_string(*name) + ",\n";
    } else {
      const auto& full = std::get<ModuleEntryFull>(m);
      entries +=
          "  { name = " + toml_string(full.name) + ", args = " + toml_string(full.args) + " },\n";
    }
  }
  // Each entry ends in a comma and a line feed, so the last comma is at size - 2. The check for an
  // empty list keeps that subtraction from wrapping round.
  if (!entries.empty()) entries.erase(entries.size() - 2, 1);  // no comma after the last entry
  out += entries;
  out += "]\n\n";
  out += "[updates]\n";
  out += std::string("auto_download = ") + boolean(config.updates.auto_download) + "\n";
  if (!config.module_args.empty()) {
    out += "\n[module_args]\n";
    for (const auto& [key, value] : config.module_args) {
      // The key is quoted as well; a bare key with a dot would be read back as a nested table and
      // rejected.
      out += toml_string(key) + " = " + toml_string(value) + "\n";
    }
  }
  return out;
}

std::expected<void, std::error_code> write_config_file(const UserConfig& config,
                                                       const std::filesystem::path& path) {
  auto written = zv::platform::rewrite_file_durably(path, user_config_text(config));
  if (!written) return std::unexpected(written.error().code);
  return {};
}

// Threads that arrive during the load wait in call_once until it is done. The reference stays
// valid, and later edits of the file are not seen by this process.
const UserConfig& user_config() {
  LoadedConfig& cell = loaded();
  std::call_once(cell.once,
                 [&] { cell.config = load_user_config(cell.first_run, cell.malformed); });
  return cell.config;
}

bool first_run() {
  // Called for its effect: without the load, the flag would still hold its initial false.
  user_config();
  return loaded().first_run;
}

bool user_config_malformed() {
  // Makes sure that the load has run before the flag is read, as in first_run.
  user_config();
  return loaded().malformed;
}

}  // namespace zv::desktop
