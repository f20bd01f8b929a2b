/*
 * Reads, checks and writes the user's TOML configuration. The text is parsed into a TOML tree,
 * which the map functions copy field by field into a UserConfig, stopping at the first error. The
 * process-wide copy is loaded once, on first use: a missing file is created with defaults, while
 * one that cannot be parsed is left alone and defaults are used with a warning. Writing produces
 * the whole text in a fixed layout, so comments and unknown keys of an earlier file do not survive
 * it.
 */
#include "desktop/user_config.h"

#include <toml++/toml.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "desktop/dirs.h"
#include "desktop/fatal.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace zv::desktop {
namespace {

// A mapping failure: the text the reader reports, optionally at the place of the node.
struct MapError {
  std::string message;
};

// Gives an empty text for a node without a source position, so the message simply ends earlier.
std::string where(const toml::node& node) {
  const auto& src = node.source();
  if (!src.begin) return "";
  return " at line " + std::to_string(src.begin.line) + " column " +
         std::to_string(src.begin.column);
}

// Used for error messages only: strings are shown as they are, without escaping, and the default
// case covers dates, times and date-times.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string \"" + std::string(*node.as_string()) + "\"";
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      // A stream with default settings prints six significant digits, so 0.1234567 is reported as
      // 0.123457.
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

const toml::node* field(const toml::table& table, std::string_view key) { return table.get(key); }

MapError missing(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

// Without a fallback an absent key is an error. With one, absence gives the fallback, but a key of
// the wrong type is still an error.
std::variant<bool, MapError> read_bool(const toml::table& table, std::string_view key,
                                       std::optional<bool> fallback) {
  const toml::node* n = field(table, key);
  if (!n) {
    if (fallback) return *fallback;
    return missing(key);
  }
  if (!n->is_boolean()) return invalid_type(*n, "a boolean");
  return n->as_boolean()->get();
}

// Copies the error out and returns true, so a caller can return at once. After false, std::get<T>
// on the same variant cannot throw.
template <typename T>
bool failed(const std::variant<T, MapError>& v, MapError& out) {
  if (auto* e = std::get_if<MapError>(&v)) {
    out = *e;
    return true;
  }
  return false;
}

// Accepts either a plain string or a table such as { name = "a", args = "-v" }. A table without
// args gets empty args, and other keys in it are ignored.
std::optional<MapError> map_module(const toml::node& node, ModuleEntry& out) {
  if (node.is_string()) {
    out = std::string(*node.as_string());
    return std::nullopt;
  }
  const toml::table* t = node.as_table();
  // Both lookups tolerate a node that is not a table, so the single condition below can reject
  // every wrong shape with one message.
  const toml::node* name = t ? t->get("name") : nullptr;
  const toml::node* args = t ? t->get("args") : nullptr;
  if (!t || !name || !name->is_string() || (args && !args->is_string())) {
    return MapError{"data did not match any variant of untagged enum ModuleEntry" + where(node)};
  }
  out = ModuleEntryFull{std::string(*name->as_string()),
                        args ? std::string(*args->as_string()) : std::string()};
  return std::nullopt;
}

// The three keys are required. A bad module entry returns an error with the list partly filled, so
// `out` must be discarded on failure, as parse_user_config does.
std::optional<MapError> map_autostart(const toml::node& node, AutostartConfig& out) {
  const toml::table* t = node.as_table();
  if (!t) return invalid_type(node, "struct AutostartConfig");
  MapError err;
  auto enabled = read_bool(*t, "enabled", std::nullopt);
  if (failed(enabled, err)) return err;
  auto minimized = read_bool(*t, "minimized", std::nullopt);
  if (failed(minimized, err)) return err;
  const toml::node* modules = t->get("modules");
  if (!modules) return missing("modules");
  const toml::array* list = modules->as_array();
  if (!list) return invalid_type(*modules, "a sequence");
  out.enabled = std::get<bool>(enabled);
  out.minimized = std::get<bool>(minimized);
  out.modules.clear();
  for (const toml::node& element : *list) {
    ModuleEntry entry;
    if (auto e = map_module(element, entry)) return e;
    out.modules.push_back(std::move(entry));
  }
  return std::nullopt;
}

// The order of the checks decides which error is reported when a file has several. `out` may be
// half filled on an error.
std::optional<MapError> map_config(const toml::table& root, UserConfig& out) {
  const toml::node* port = root.get("port");
  if (!port) return missing("port");
  if (!port->is_integer()) return invalid_type(*port, "u16");
  int64_t port_value = port->as_integer()->get();
  // The range is checked on the 64-bit value before the cast, which would otherwise wrap: 70000
  // would become port 4464.
  if (port_value < 0 || port_value > 65535) {
    return MapError{"invalid value: " + describe(*port) + ", expected u16" + where(*port)};
  }
  // Port 0 would let the system pick a port that nothing else is told about.
  if (port_value == 0) {
    return MapError{"invalid value: integer `0`, expected a port from 1 to 65535" + where(*port)};
  }
  out.port = static_cast<uint16_t>(port_value);

  const toml::node* paths = root.get("discovery_paths");
  if (!paths) return missing("discovery_paths");
  const toml::array* path_list = paths->as_array();
  if (!path_list) return invalid_type(*paths, "a sequence");
  // The constructor of UserConfig has already put in the default paths; without clearing, the
  // file's paths would be added to them instead of replacing them.
  out.discovery_paths.clear();
  for (const toml::node& p : *path_list) {
    if (!p.is_string()) return invalid_type(p, "a string");
    out.discovery_paths.emplace_back(*p.as_string());
  }

  const toml::node* autostart = root.get("autostart");
  if (!autostart) return missing("autostart");
  if (auto e = map_autostart(*autostart, out.autostart)) return e;

  // The table is optional, and its absence means no arguments. TOML forbids duplicate keys, so
  // emplace does not drop an entry here.
  out.module_args.clear();
  if (const toml::node* args = root.get("module_args")) {
    const toml::table* t = args->as_table();
    if (!t) return invalid_type(*args, "a map");
    for (const auto& [key, value] : *t) {
      if (!value.is_string()) return invalid_type(value, "a string");
      out.module_args.emplace(std::string(key.str()), std::string(*value.as_string()));
    }
  }

  // Both the table and its key are optional. A table without auto_download gives true; without the
  // table, the defaults of UpdatesConfig stay.
  out.updates = UpdatesConfig{};
  if (const toml::node* updates = root.get("updates")) {
    const toml::table* t = updates->as_table();
    if (!t) return invalid_type(*updates, "struct UpdatesConfig");
    MapError err;
    auto auto_download = read_bool(*t, "auto_download", true);
    if (failed(auto_download, err)) return err;
    out.updates.auto_download = std::get<bool>(auto_download);
  }
  return std::nullopt;
}

// Escapes a string for a TOML basic string: backslash and double quote first, then every control
// character other than tab (which TOML allows as it is).
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would count as below
    // 0x20. As unsigned values they reach the last branch and are copied unchanged.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string toml_string(std::string_view text) { return "\"" + escape(text) + "\""; }

const char* boolean(bool b) { return b ? "true" : "false"; }

// The once_flag guards both other fields: they are written during the one load and only read after
// it.
struct LoadedConfig {
  std::once_flag once;
  UserConfig config;
  bool first_run = false;
};

// A local static is built on first use, so the UserConfig constructor, which asks for the default
// discovery paths, does not run during static initialization.
LoadedConfig& loaded() {
  static LoadedConfig cell;
  return cell;
}

UserConfig load_user_config(bool& first) {
  std::filesystem::path path = config_file_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    first = true;
    UserConfig defaults;
    // The return value is false for a directory that already exists, so only the error code tells
    // success from failure.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) fatal("Failed to create config dir: " + ec.message());
    if (auto w = write_config_file(defaults, path); !w) {
      fatal("Failed to write config file: " + w.error().message());
    }
    return defaults;
  }
  first = false;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that could not be opened has its fail bit set without end-of-file and stops here. An
  // empty file passes, and is then rejected by the parser because `port` is missing.
  if (!in.good() && !in.eof()) fatal("Failed to read config file: " + path.string());
  std::string content = text.str();
  // Invalid UTF-8 is turned into a parse error, so it takes the same path to the defaults as
  // malformed TOML.
  std::expected<UserConfig, std::string> parsed =
      zv::platform::is_valid_utf8(content)
          ? parse_user_config(content)
          : std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (parsed) return *parsed;
  zv::platform::logger("zv_desktop_lib")
      ->warn("Failed to parse config file: {}. Using default config.", parsed.error());
  // The windowed mode shows a dialog here; this build runs headless only.
  return UserConfig{};
}

}  // namespace

// Every new UserConfig starts with the default discovery paths, including the temporary ones made
// while parsing.
UserConfig::UserConfig() : discovery_paths(default_discovery_paths()) {}

// Parse exceptions of the TOML library are caught here, so both syntax errors and mapping errors
// reach the caller as text. The config is returned only when the whole mapping succeeded.
std::expected<UserConfig, std::string> parse_user_config(const std::string& text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::ostringstream out;
    out << e.description() << " at line " << e.source().begin.line << " column "
        << e.source().begin.column;
    return std::unexpected(out.str());
  }
  UserConfig config;
  if (auto err = map_config(root, config)) return std::unexpected(err->message);
  return config;
}

// The top-level keys must come before the first table header, since TOML would count them as part
// of that table otherwise. Text values and module names go through toml_string, so quotes and
// backslashes read back unchanged.
std::string user_config_text(const UserConfig& config) {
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
    if (const auto* name = std::get_if<std::string>(&m)) {
      entries += "  " + toml_string(*name) + ",\n";
    } else {
      const auto& full = std::get<ModuleEntryFull>(m);
      entries +=
          "  { name = " + toml_string(full.name) + ", args = " + toml_string(full.args) + " },\n";
    }
  }
  // Each entry ends with a comma and a newline, so the comma stands at size - 2. For two spaces,
  // "a", the comma and the newline, that is index 5 of 7 characters. An empty list has nothing to
  // erase.
  if (!entries.empty()) entries.erase(entries.size() - 2, 1);  // no comma after the last entry
  out += entries;
  out += "]\n\n";
  out += "[updates]\n";
  out += std::string("auto_download = ") + boolean(config.updates.auto_download) + "\n";
  // The section is left out when empty, which the reader takes as no arguments. Keys are quoted so
  // that a dot in a module name does not make a nested table.
  if (!config.module_args.empty()) {
    out += "\n[module_args]\n";
    for (const auto& [key, value] : config.module_args) {
      out += toml_string(key) + " = " + toml_string(value) + "\n";
    }
  }
  return out;
}

// Opening with "wb" empties an existing file before the new text is written.
std::expected<void, std::error_code> write_config_file(const UserConfig& config,
                                                       const std::filesystem::path& path) {
  std::string text = user_config_text(config);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::unexpected(std::error_code(errno, std::generic_category()));
  size_t written = std::fwrite(text.data(), 1, text.size(), f);
  int err = written == text.size() ? 0 : errno;
  // Buffered bytes may reach the disk only at fclose, so a full disk can show up here. The file is
  // closed in either case, and an earlier write error is kept as the one reported.
  if (std::fclose(f) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
  return {};
}

// Threads that arrive during the first load wait for it, and all callers share one object. Later
// changes to the file are not seen through it.
const UserConfig& user_config() {
  LoadedConfig& cell = loaded();
  std::call_once(cell.once, [&] { cell.config = load_user_config(cell.first_run); });
  return cell.config;
}

// The load must come first because it sets the flag; without it the initial false would be
// returned.
bool first_run() {
  user_config();
  return loaded().first_run;
}

}  // namespace zv::desktop
