/*
 * Loads the server's configuration from a TOML file and writes a commented-out default file when
 * none exists. try_load_config() sets the profile, settles the path and hands over to
 * read_or_create_config(), which reads the file and passes its text to parse_config(). That lays
 * the values found over the profile's defaults. Failures come back as a ConfigError whose summary
 * names the failed step, and the first one ends the load.
 */
#include "server/config.h"

#include <toml++/toml.h>

#include <cstdio>
#include <cstdlib>

#include "datastore/datastore_error.h"
#include "platform/files.h"
#include "platform/hostname.h"
#include "platform/log.h"
#include "platform/new_file.h"
#include "platform/text.h"
#include "server/dirs.h"
#include "server/profile.h"

namespace zv::server {
namespace fs = std::filesystem;
namespace {

auto log() { return platform::logger("zv_server::config"); }

std::string toml_string(std::string_view text) { return platform::toml_basic_string(text); }

// A key bare when it can be, quoted otherwise.
std::string toml_key(std::string_view key) {
  // Only ASCII letters, digits, '-' and '_' may stand in a bare key. A name such as a.b must be
  // quoted, or TOML would read it as key b inside table a. An empty name is quoted too, since a
  // bare key cannot be empty.
  bool bare = !key.empty();
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_')) {
      bare = false;
    }
  }
  return bare ? std::string(key) : toml_string(key);
}

std::string toml_string_array(const std::vector<std::string>& items) {
  if (items.empty()) return "[]";
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += toml_string(items[i]);
  }
  return out + "]";
}

// Makes load errors only; try_load_config() builds the profile kind itself.
std::unexpected<ConfigError> fail(std::string text, std::string detail) {
  return std::unexpected(ConfigError{ConfigError::Kind::kLoad, std::move(text), std::move(detail)});
}

std::unexpected<ConfigError> parse_fail(std::string detail) {
  return fail("Failed to parse config file", std::move(detail));
}

// One item of the wrong type rejects the whole array. The error names the key, and parse_config()
// wraps it as a parse failure.
std::expected<std::vector<std::string>, ServerError> string_array(const toml::node& node,
                                                                  std::string_view key) {
  const toml::array* arr = node.as_array();
  if (!arr)
    return std::unexpected("invalid type for `" + std::string(key) + "`, expected an array");
  std::vector<std::string> out;
  for (const toml::node& item : *arr) {
    auto s = item.value<std::string>();
    if (!item.is_string() || !s) {
      return std::unexpected("invalid type in `" + std::string(key) + "`, expected a string");
    }
    out.push_back(*s);
  }
  return out;
}

std::string quoted_path(const fs::path& p) { return datastore::debug_quote(p.string()); }

// Writes all of `text` to the file at `path` (mode 0600) durably, unless one is there by then.
std::expected<void, ConfigError> write_default_file(const fs::path& path, const std::string& text) {
  auto written = platform::write_first_file(path, text, 0600);
  if (written) return {};
  using Step = platform::WriteError::Step;
  // The step that failed picks the summary, and the system's own message becomes the detail. Steps
  // without a case of their own are reported as a failure to create the file.
  switch (written.error().step) {
    case Step::kWrite:
      return fail("Failed to write config to file", written.error().text());
    case Step::kSync:
      return fail("Unable to sync config file", written.error().text());
    default:
      return fail("Unable to create config file", written.error().text());
  }
}

}  // namespace

namespace {
// Sets both fields on every call, so a later call fully replaces an earlier one. "testing" gives
// port 5666, and any other name gives 5600.
void apply_profile_defaults(ZVConfig& c, std::string_view profile) {
  c.testing = profile == "testing";
  c.port = c.testing ? 5666 : 5600;
}
}  // namespace

// A default-constructed config depends on the process-wide profile at that moment. Use
// defaults_for() when the profile is known.
ZVConfig::ZVConfig() { apply_profile_defaults(*this, get_profile()); }

ZVConfig ZVConfig::defaults_for(std::string_view profile) {
  // The constructor has already applied the process's profile here; the next line overrides it
  // with the one asked for.
  ZVConfig c;
  apply_profile_defaults(c, profile);
  return c;
}

std::string ConfigError::text() const {
  // A profile error carries its whole message in the summary, so adding the detail would leave a
  // trailing colon.
  return kind == Kind::kProfile ? summary : summary + ": " + detail;
}

// The plain keys must come before the first table header, because TOML assigns every key after a
// header to that table. `testing` and `port_in_file` are not written: one follows from the
// profile, the other from reading a file.
std::string render_config_toml(const ZVConfig& config) {
  std::string out;
  out += "address = " + toml_string(config.address) + "\n";
  out += "port = " + std::to_string(config.port) + "\n";
  out += "cors = " + toml_string_array(config.cors) + "\n";
  out += "cors_regex = " + toml_string_array(config.cors_regex) + "\n";
  out += "\n[auth]\n";
  // An unset key is left out, as TOML has no null; the [auth] header is written either way.
  if (config.auth.api_key) out += "api_key = " + toml_string(*config.auth.api_key) + "\n";
  out += "\n[custom_static]\n";
  for (const auto& [name, folder] : config.custom_static) {
    out += toml_key(name) + " = " + toml_string(folder) + "\n";
  }
  return out;
}

// Puts '#' before each rendered line, table headers and blank lines included, so "port = 5600"
// becomes "#port = 5600". The file then parses as an empty table and the built-in defaults keep
// applying. To set a value inside a table, a user must uncomment its header as well.
std::string default_config_file_text(std::string_view profile) {
  std::string rendered = render_config_toml(ZVConfig::defaults_for(profile));
  std::string out = "### DEFAULT SETTINGS ###\n";
  size_t pos = 0;
  while (pos < rendered.size()) {
    size_t end = rendered.find('\n', pos);
    std::string_view line = end == std::string::npos
                                ? std::string_view(rendered).substr(pos)
                                : std::string_view(rendered).substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "#";
    out += line;
    out += "\n";
    if (end == std::string::npos) break;
    // The rendered text ends with a line feed, so after the last line `pos` equals the size and
    // the loop stops without an extra "#".
    pos = end + 1;
  }
  return out;
}

std::expected<ZVConfig, ConfigError> parse_config(std::string_view text, std::string_view profile) {
  // Starting from the defaults means that a key absent from the file keeps its default. Keys are
  // looked up by name, so unknown ones are ignored without an error.
  ZVConfig config = ZVConfig::defaults_for(profile);
  toml::table root;
  // toml::parse reports bad syntax by throwing; the exception is turned into a returned error
  // here, with its line and column.
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return parse_fail(platform::toml_parse_error_text(e.description(), e.source().begin.line,
                                                      e.source().begin.column));
  }
  if (const toml::node* n = root.get("address")) {
    auto v = n->value<std::string>();
    if (!n->is_string() || !v) return parse_fail("invalid type for `address`, expected a string");
    config.address = *v;
  }
  if (const toml::node* n = root.get("port")) {
    const auto* i = n->as_integer();
    if (!i) return parse_fail("invalid type for `port`, expected an integer");
    // The range is checked at 64 bits, before the cast to 16: 70000 would otherwise wrap to 4464.
    // Both 0 and 65535 are accepted.
    int64_t port = i->get();
    if (port < 0 || port > 65535) {
      return parse_fail("invalid value for `port`: " + std::to_string(port) +
                        ", expected an integer from 0 to 65535");
    }
    config.port = static_cast<std::uint16_t>(port);
    // Records that the file named a port, which the number alone cannot tell when it equals the
    // default.
    config.port_in_file = true;
  }
  if (const toml::node* n = root.get("cors")) {
    auto v = string_array(*n, "cors");
    if (!v) return parse_fail(v.error().text());
    // A list from the file replaces the default list as a whole; the two are not merged.
    config.cors = std::move(*v);
  }
  if (const toml::node* n = root.get("cors_regex")) {
    auto v = string_array(*n, "cors_regex");
    if (!v) return parse_fail(v.error().text());
    config.cors_regex = std::move(*v);
  }
  if (const toml::node* n = root.get("auth")) {
    const toml::table* auth = n->as_table();
    if (!auth) return parse_fail("invalid type for `auth`, expected a table");
    if (const toml::node* k = auth->get("api_key")) {
      auto v = k->value<std::string>();
      if (!k->is_string() || !v) return parse_fail("invalid type for `api_key`, expected a string");
      config.auth.api_key = *v;
    }
  }
  if (const toml::node* n = root.get("custom_static")) {
    const toml::table* table = n->as_table();
    if (!table) return parse_fail("invalid type for `custom_static`, expected a table");
    // Entries are stored one by one under their names. A wrong type stops the load, and the partly
    // filled config is dropped with it.
    for (const auto& [key, value] : *table) {
      auto v = value.value<std::string>();
      if (!value.is_string() || !v) {
        return parse_fail("invalid type in `custom_static`, expected a string");
      }
      config.custom_static[std::string(key.str())] = *v;
    }
  }
  return config;
}

std::expected<ZVConfig, ConfigError> read_or_create_config(const fs::path& path,
                                                           std::string_view profile) {
  // A bare file name has no parent path, so there is no folder to create.
  if (path.has_parent_path()) {
    auto made = create_private_dirs(path.parent_path());
    if (!made) return fail("Unable to create config dir", made.error().text());
  }
  std::error_code ec;
  // With `ec` the test does not throw. A failed lookup counts as no file, and the attempt to write
  // one then reports the trouble.
  if (!fs::is_regular_file(path, ec)) {
    log()->debug("Writing default commented out config at {}", quoted_path(path));
    auto written = write_default_file(path, default_config_file_text(profile));
    if (!written) return std::unexpected(written.error());
  }
  // A file just written is read back like any other, so the first start and later ones take the
  // same path.
  log()->debug("Reading config at {}", quoted_path(path));
  auto text = platform::read_text_file(path);
  if (!text) {
    const platform::TextReadError& error = text.error();
    // A failure after the file opened, or bytes that are no text, is a failed read.
    bool opened = error.invalid_utf8() || error.code == std::errc::io_error;
    return fail(
        opened ? "Failed to read config as a string" : "Failed to open config file for reading",
        error.text());
  }
  return parse_config(*text, profile);
}

std::expected<fs::path, ConfigError> config_file_path(std::string_view profile) {
  auto folder = server_config_dir(profile, system_base_dirs());
  if (!folder) {
    // An empty summary means that the lookup gave no reason of its own, so a fixed message takes
    // its place.
    if (folder.error().summary.empty()) {
      return fail("Unable to find the config folder", "the home folder is unknown");
    }
    return fail(folder.error().summary, folder.error().detail);
  }
  return *folder / (uses_legacy_testing_layout(profile) ? "config-testing.toml" : "config.toml");
}

std::expected<ZVConfig, ConfigError> try_load_config(std::string_view profile,
                                                     const std::optional<fs::path>& path) {
  // The profile is set before any file is touched, so a rejected one creates no folder or config
  // file. It also has to precede parse_config(), where the ZVConfig constructor reads it.
  if (auto set = set_profile(profile); !set) {
    return std::unexpected(ConfigError{ConfigError::Kind::kProfile, set.error().text(), ""});
  }
  fs::path file;
  // An explicit path skips the folder lookup, so an unknown home folder does not matter then. The
  // profile still decides the defaults.
  if (path) {
    file = *path;
  } else {
    auto found = config_file_path(profile);
    if (!found) return std::unexpected(found.error());
    file = std::move(*found);
  }
  return read_or_create_config(file, profile);
}

}  // namespace zv::server
