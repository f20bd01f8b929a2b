/*
 * Registers a program to start at login by writing, reading and deleting one desktop entry file.
 * Every operation finds the file through autostart_entry_path, so they agree on the place and fail
 * alike when the configuration folder is unknown. No state is kept in the process: whether
 * autostart is on is read from the file at each call. Writing escapes the Exec value in two
 * layers, and reading undoes only the outer one.
 */
#include "platform/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include "platform/exec_self.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// One argument inside double quotes, as the entry format's Exec key wants it: '"', '`', '$' and
// '\' escaped with a backslash inside the quotes, '%' doubled for the field-code rule; then the
// string-value rule doubles every backslash again.
std::string quote_argument(const std::string& arg) {
  // For the argument $5 the first pass gives "\$5" and the second "\\$5"; a single backslash in an
  // argument ends up as four. The order matters, because the second pass must also double the
  // backslashes that the first one added.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::string unescape_value(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash that ends the value has nothing to pair with and is kept as it is.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char n = v[++i];
    switch (n) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        // A doubled backslash becomes one here; an escape not listed above just loses its
        // backslash.
        out += n;
    }
  }
  return out;
}

// Key=value lines of the main group, "[Desktop Entry]".
std::optional<std::string> entry_value(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  bool in_main = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      // Any other group header ends the main group, so a key of the same name in a later group is
      // not picked up.
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Spaces around '=' belong to neither side, while spaces at the end of the value are kept. The
    // first line with the key wins.
    std::string k = line.substr(0, eq);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    if (k != key) continue;
    std::string v = line.substr(eq + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return unescape_value(v);
  }
  return std::nullopt;
}

std::expected<std::string, PlatformError> read_entry(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::move(*bytes);
}

}  // namespace

std::optional<fs::path> autostart_entry_path(const std::string& name) {
  auto base = config_base_dir();
  if (!base) return std::nullopt;
  return *base / "autostart" / (name + ".desktop");
}

std::expected<bool, PlatformError> autostart_enabled(const std::string& name) {
  auto path = autostart_entry_path(name);
  if (!path) return std::unexpected("the configuration folder is unknown");
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link is not mistaken for a missing
  // entry.
  auto status = fs::symlink_status(*path, ec);
  // A missing file may be reported through ec as well; that is the answer "not enabled", not a
  // failure.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  if (!fs::exists(status)) return false;
  auto text = read_entry(*path);
  if (!text) return std::unexpected(text.error());
  auto hidden = entry_value(*text, "Hidden");
  // Only the exact lower-case word hides the entry; without the key it counts as enabled.
  return !(hidden && *hidden == "true");
}

std::string autostart_exec_value(const fs::path& program, const std::vector<std::string>& args) {
  std::string exec = quote_argument(program.string());
  for (const auto& a : args) {
    exec += ' ';
    exec += quote_argument(a);
  }
  return exec;
}

std::expected<void, PlatformError> enable_autostart(const AutostartEntry& entry) {
  auto path = autostart_entry_path(entry.name);
  if (!path) return std::unexpected("the configuration folder is unknown");
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // The text is built afresh, so enabling an entry that was marked hidden also drops its Hidden
  // key.
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=" +
      entry.name +
      "\n"
      "Comment=" +
      entry.name +
      " startup script\n"
      "Exec=" +
      autostart_exec_value(entry.program, entry.args) +
      "\n"
      "StartupNotify=false\n"
      "Terminal=false\n";
  auto written = write_file_durably(*path, text);
  if (!written) return std::unexpected(written.error().text());
  return {};
}

std::expected<void, PlatformError> disable_autostart(const std::string& name) {
  auto path = autostart_entry_path(name);
  if (!path) return std::unexpected("the configuration folder is unknown");
  // Removing what is already gone counts as success, so disabling twice works.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text(errno));
  return {};
}

std::optional<std::string> autostart_exec_line(const std::string& entry_text) {
  // The quotes, the escapes inside them and doubled percent signs remain, so for arguments with
  // backslashes this differs from what autostart_exec_value returns.
  return entry_value(entry_text, "Exec");
}

std::optional<fs::path> current_program_path() { return program_file(); }

}  // namespace zv::platform
