/*
 * Turns the text of config.toml into a SyncConfig, or into one error line that gives the position
 * and, for a wrong type, the key. load_sync_config makes sure that the folder and file exist and
 * hands the text to parse_sync_config. That function lets the TOML library check the syntax, then
 * walks the tree through read_sync_config, read_daemon and read_bool. Faults of type travel back
 * up as ReadError, and each level adds its part of the key path.
 */
#include "sync/program/sync_config.h"

#include <toml++/toml.h>

#include <charconv>
#include <cmath>
#include <sstream>
#include <system_error>

#include "platform/files.h"
#include "platform/new_file.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "sync/program/profile_dirs.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

// A fault of type or shape found after the syntax was accepted, with the place of the offending
// value in the text.
struct ReadError {
  std::string message;
  toml::source_region where;
  std::string key_path;  // "daemon" or "daemon.pull"

  const std::string& text() const { return message; }
};

// Writes a float in plain decimal notation for error texts, with at least one digit after the
// point. It takes the digits and the exponent from the scientific form and places the point
// itself: 12.5e-1 becomes "1.25e+00", digits 125 and exponent 0, and so "1.25".
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back the same number, laid out without an exponent.
  char buffer[64];
  // The shortest scientific form of a double takes at most 24 characters, so the buffer cannot run
  // out.
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  // Keeps the digits only. The point is placed anew below, and the sign comes back from signbit,
  // which also keeps it for -0.0.
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  std::string out = std::signbit(value) ? "-" : "";
  const int point = exponent + 1;  // digits before the decimal point
  // -0.00125 has digits 125 and exponent -3, so point is -2 and two zeros go in between:
  // "-0.00125".
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1000.0 has the single digit 1 and point 4, so three zeros are added: "1000.0".
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Names a value's type for an error text, with the value itself for the scalars named here. Dates
// and times fall to the default and are called "map", like tables.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + platform::debug_quote(*node.value<std::string>());
    case toml::node_type::integer:
      return "integer `" + std::to_string(*node.value<int64_t>()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + format_float(*node.value<double>()) + "`";
    case toml::node_type::boolean:
      return std::string("boolean `") + (*node.value<bool>() ? "true" : "false") + "`";
    case toml::node_type::array:
      return "sequence";
    default:
      return "map";
  }
}

std::expected<bool, ReadError> read_bool(const toml::node& node) {
  // value_exact does not convert, so 1 is refused instead of being read as true.
  if (auto b = node.value_exact<bool>()) return *b;
  return std::unexpected(
      ReadError{"invalid type: " + describe(node) + ", expected a boolean", node.source(), ""});
}

// Accepts several shapes for `daemon`: a table, an array, or a date or time. Any other scalar is
// an error.
std::expected<DaemonConfig, ReadError> read_daemon(const toml::node& node) {
  DaemonConfig config;
  if (const toml::table* table = node.as_table()) {
    bool seen = false;
    for (auto&& [key, value] : *table) {
      // Keys are compared exactly, so "Pull" is passed over like any unknown key and pull keeps
      // its default.
      if (key.str() != "pull") continue;
      if (seen) return std::unexpected(ReadError{"duplicate field `pull`", value.source(), ""});
      seen = true;
      auto pull = read_bool(value);
      if (!pull) {
        pull.error().key_path = "pull";
        return std::unexpected(pull.error());
      }
      config.pull = *pull;
    }
    return config;
  }
  // An array is read by position, with pull first. [true, 5] gives true without looking at the 5,
  // and an empty array gives the default.
  if (const toml::array* array = node.as_array()) {
    if (array->empty()) return config;
    auto pull = read_bool(*array->get(0));
    if (!pull) return std::unexpected(pull.error());
    config.pull = *pull;
    return config;
  }
  if (node.is_date_time() || node.is_date() || node.is_time()) return config;
  return std::unexpected(ReadError{
      "invalid type: " + describe(node) + ", expected struct DaemonConfig", node.source(), ""});
}

std::expected<SyncConfig, ReadError> read_sync_config(const toml::table& root) {
  SyncConfig config;
  for (auto&& [key, value] : root) {
    if (key.str() != "daemon") continue;
    auto daemon = read_daemon(value);
    if (!daemon) {
      ReadError error = daemon.error();
      // An error from inside the table arrives with "pull" and leaves as "daemon.pull". One about
      // the value as a whole arrives with an empty path and leaves as "daemon".
      error.key_path = error.key_path.empty() ? "daemon" : "daemon." + error.key_path;
      return std::unexpected(error);
    }
    config.daemon = *daemon;
  }
  return config;
}

std::string position_text(const toml::source_region& where) {
  return " at line " + std::to_string(where.begin.line) + " column " +
         std::to_string(where.begin.column);
}

}  // namespace

std::expected<SyncConfig, SyncError> parse_sync_config(std::string_view text) {
  toml::table root;
  try {
    // The library reports bad syntax, a repeated key included, by throwing. It is caught here so
    // that callers only ever deal with the returned error.
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected("TOML parse error" + position_text(error.source()) + ": " +
                           std::string(error.description()));
  }
  auto config = read_sync_config(root);
  if (!config) {
    const ReadError& error = config.error();
    return std::unexpected("TOML parse error" + position_text(error.where) + ": " + error.text() +
                           " for key `" + error.key_path + "`");
  }
  return *config;
}

std::expected<std::pair<SyncConfig, fs::path>, SyncError> load_sync_config(const fs::path& folder) {
  std::error_code ec;
  // An existing folder is not an error here.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  fs::path file = folder / "config.toml";
  // An existing regular file never reaches the write, even when it is empty or invalid.
  if (!fs::is_regular_file(file, ec)) {
    if (auto written = platform::write_first_file(file, kDefaultSyncConfigText); !written) {
      return std::unexpected("Failed to write default config " + file.string() + ": " +
                             written.error().text());
    }
  }
  auto text = platform::read_text_file(file);
  if (!text) {
    const platform::TextReadError& error = text.error();
    // Of the read failures, only those other than invalid UTF-8 get the file's path put in front.
    if (error.invalid_utf8()) return std::unexpected(error.text());
    return std::unexpected(file.string() + ": " + error.text());
  }
  auto config = parse_sync_config(*text);
  if (!config) return std::unexpected(config.error());
  return std::pair{*config, file};
}

std::expected<std::pair<SyncConfig, fs::path>, SyncError> read_user_config() {
  auto dir = ensure_sync_config_dir();
  if (!dir) return std::unexpected(dir.error());
  return load_sync_config(*dir);
}

}  // namespace zv::sync
