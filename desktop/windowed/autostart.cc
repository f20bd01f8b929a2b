/*
 * Keeps the start-at-login setting the same in the system's autostart entry, the config file and
 * the tray checkmark. A change goes to the system first and is read back, then to the config file,
 * and the system entry is put back if the file cannot be updated. The file is changed by replacing
 * one line where that works, which keeps its comments, and is rewritten whole otherwise. The sync
 * function goes the other way and makes the system entry follow the loaded config. Separate locks
 * guard the file update and the menu item.
 */
#include "desktop/windowed/autostart.h"

#include "desktop/config/cli.h"
#include "desktop/config/dirs.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/log.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;

auto log() { return zv::platform::logger("zv_desktop_lib::autostart"); }

const char* boolean(bool v) { return v ? "true" : "false"; }

// Adapts the platform's autostart functions to the registry interface. The name identifies the
// entry, so profiles with different names have separate entries; platform errors are passed on as
// text.
class XdgRegistry final : public AutostartRegistry {
 public:
  XdgRegistry(std::string name, std::vector<std::string> args)
      : name_(std::move(name)), args_(std::move(args)) {}
  std::expected<bool, DesktopError> is_enabled() override {
    auto enabled = zv::platform::autostart_enabled(name_);
    if (!enabled) return std::unexpected(enabled.error().text());
    return *enabled;
  }
  std::expected<void, DesktopError> enable() override {
    // The path is looked up at each call, so the entry names the program as it is when autostart
    // is enabled.
    auto program = zv::platform::current_program_path();
    if (!program) return std::unexpected("the program's own path is unknown");
    auto done = zv::platform::enable_autostart({name_, *program, args_});
    if (!done) return std::unexpected(done.error().text());
    return {};
  }
  std::expected<void, DesktopError> disable() override {
    auto done = zv::platform::disable_autostart(name_);
    if (!done) return std::unexpected(done.error().text());
    return {};
  }

 private:
  std::string name_;
  std::vector<std::string> args_;
};

// Unicode white space at the start of a line, as UTF-8.
size_t leading_space(const std::string& s) {
  // Characters outside ASCII take two or three bytes, so they are compared as whole strings. For a
  // no-break space followed by a blank, the result is 3: a byte offset, not a count of characters.
  static const char* const kSpaces[] = {"\t",           "\n",           "\v",
                                        "\f",           "\r",           " ",
                                        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                        "\xE3\x80\x80"};
  size_t i = 0;
  while (i < s.size()) {
    bool found = false;
    for (const char* sp : kSpaces) {
      std::string_view v(sp);
      // compare shortens the range at the end of the string, so a cut-off sequence there does not
      // match and nothing is read past the end.
      if (s.compare(i, v.size(), v) == 0) {
        i += v.size();
        found = true;
        break;
      }
    }
    if (!found) break;
  }
  return i;
}

// Covers ASCII only, unlike leading_space, and depends neither on the locale nor on the sign of
// char.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string trim_end(std::string s) {
  while (!s.empty() && is_space(s.back())) s.pop_back();
  return s;
}

// "autostart" ws* "." ws* "enabled" ws* "="
bool is_dotted_key(std::string_view c) {
  auto skip = [&](size_t i) {
    while (i < c.size() && (c[i] == ' ' || c[i] == '\t')) ++i;
    return i;
  };
  if (!c.starts_with("autostart")) return false;
  // 9 and, further down, 7 are the lengths of "autostart" and "enabled". The index never passes
  // the end of the text, which compare requires. "autostart . enabled = true" is accepted,
  // "autostart.enabled_x = 1" is not.
  size_t i = skip(9);
  if (i >= c.size() || c[i] != '.') return false;
  i = skip(i + 1);
  if (c.compare(i, 7, "enabled") != 0) return false;
  i = skip(i + 7);
  return i < c.size() && c[i] == '=';
}

// A crash or a full disk halfway leaves the old file whole.
std::expected<void, DesktopError> write_text(const fs::path& path, const std::string& text) {
  auto written = zv::platform::rewrite_file_durably(path, text);
  if (!written) return std::unexpected(written.error().text());
  return {};
}

}  // namespace

// The default profile starts without arguments; a profile "work" gives "--profile" and "work" as
// two separate arguments.
std::vector<std::string> autostart_launch_args(const std::string& profile) {
  if (profile == "default") return {};
  return {"--profile", profile};
}

std::unique_ptr<AutostartRegistry> xdg_autostart_registry(const std::string& profile) {
  return std::make_unique<XdgRegistry>(autostart_app_name(profile), autostart_launch_args(profile));
}

// Replaces the first line that sets the key and copies the others byte for byte; the flag tells
// whether one was found. With true, "  enabled = false # x" under [autostart] becomes "  enabled =
// true": the indent stays and the comment on that line goes. The scan knows lines, not full TOML,
// so the caller has to parse the result before using it.
std::pair<std::string, bool> patch_autostart_line(const std::string& text, bool enabled) {
  std::string out;
  bool inside = false, replaced = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline runs to the end of the text and gets an empty ending, so no
    // newline is added.
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    std::string line = text.substr(pos, end - pos);
    pos = end;
    std::string ending;
    if (line.ends_with("\r\n")) {
      ending = "\r\n";
    } else if (line.ends_with("\n")) {
      ending = "\n";
    }
    std::string body = line.substr(0, line.size() - ending.size());
    size_t lead = leading_space(body);
    std::string content = body.substr(lead);
    if (content.starts_with("[")) {
      size_t close = content.find(']');
      // Any other header, such as [autostart.x], ends the section. "[ autostart ]" with inner
      // blanks is not recognised; if no line is replaced, the caller falls back to rewriting the
      // file.
      inside = close != std::string::npos && content.substr(0, close + 1) == "[autostart]";
      out += line;
      continue;
    }
    if (replaced) {
      out += line;
      continue;
    }
    std::string key;
    if (inside) {
      size_t eq = content.find('=');
      // Only the bare key is recognised, with or without blanks before the equals sign.
      if (eq != std::string::npos && trim_end(content.substr(0, eq)) == "enabled") key = "enabled";
    } else if (is_dotted_key(content)) {
      key = "autostart.enabled";
    }
    if (key.empty()) {
      out += line;
      continue;
    }
    out += body.substr(0, lead) + key + " = " + boolean(enabled) + ending;
    replaced = true;
  }
  return {out, replaced};
}

// The registry is held by reference and must outlive this object. The shell may be null, in which
// case menu updates and dialogs are skipped. `loaded` is kept as given and is not updated by later
// changes.
StartAtLogin::StartAtLogin(AutostartRegistry& registry, Shell* shell, fs::path config_file,
                           UserConfig loaded)
    : registry_(registry),
      shell_(shell),
      config_file_(std::move(config_file)),
      loaded_(std::move(loaded)) {}

std::expected<bool, DesktopError> StartAtLogin::read_autostart_state() {
  auto state = registry_.is_enabled();
  if (!state) return std::unexpected("Failed to read autostart state: " + state.error().text());
  return *state;
}

// Changes the system entry only, not the config file, which is what both the rollback and the sync
// need.
std::expected<void, DesktopError> StartAtLogin::set_autostart_registration(bool enabled) {
  auto done = enabled ? registry_.enable() : registry_.disable();
  if (!done) {
    return std::unexpected(std::string("Failed to ") + (enabled ? "enable" : "disable") +
                           " autostart: " + done.error().text());
  }
  return {};
}

std::expected<bool, DesktopError> StartAtLogin::set_autostart(bool enabled) {
  // Kept for the rollback at the end. If the state cannot be read, nothing is changed, since there
  // would be nothing to go back to.
  auto before = read_autostart_state();
  if (!before) return std::unexpected(before.error());
  if (auto set = set_autostart_registration(enabled); !set) return std::unexpected(set.error());
  auto after = read_autostart_state();
  if (!after) return std::unexpected(after.error());
  // Success reported by the registry is checked against the state it now shows. The config file
  // has not been touched yet at this point.
  if (*after != enabled) {
    return std::unexpected(std::string("Autostart is still ") + boolean(*after) +
                           " after requesting " + boolean(enabled));
  }
  std::string failure;
  {
    // Held from the first read to the last write, so that two calls cannot each edit the same old
    // text and lose one change.
    std::lock_guard lock(config_lock_);
    const fs::path& path = config_file_;
    // `rewrite` stays true until the patched text has proved usable. It is then false even if
    // writing that text fails, so a failed write is not tried again by the other path.
    bool done = false, rewrite = true;
    if (auto text = zv::platform::read_file(path)) {
      auto [patched, replaced] = patch_autostart_line(*text, enabled);
      if (replaced) {
        // Parsing shows whether the replaced line was the one that counts. A dotted key inside
        // another table, for example, can be replaced without changing the setting; if the value
        // still differs, the whole file is rewritten.
        auto parsed = parse_user_config(patched);
        if (!parsed) {
          log()->warn("Patched config did not parse ({}); rewriting it instead",
                      parsed.error().text());
        } else if (parsed->autostart.enabled == enabled) {
          rewrite = false;
          if (auto w = write_text(path, patched); !w) {
            failure = "Failed to write config file " + path.string() + ": " + w.error().text();
          } else {
            done = true;
          }
        }
      }
    }
    if (rewrite && failure.empty()) {
      // The file is read again so that edits made since the start are kept; the loaded config
      // serves only when there is no file. A malformed file is an error and stays as it is,
      // because a rewrite would lose its contents.
      std::optional<UserConfig> config;
      auto text = zv::platform::read_file(path);
      if (!text && text.error() == std::errc::no_such_file_or_directory) {
        config = loaded_;
      } else if (!text) {
        failure = "Failed to read config file " + path.string() + ": " + text.error().message();
      } else if (auto parsed = parse_user_config(*text); !parsed) {
        failure = "Config file " + path.string() +
                  " is malformed and cannot be updated safely: " + parsed.error().text();
      } else {
        config = *parsed;
      }
      if (config) {
        config->autostart.enabled = enabled;
        std::error_code ec;
        // Needed when neither the file nor its directory exists; an existing directory is not an
        // error.
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
          failure =
              "Failed to create config dir " + path.parent_path().string() + ": " + ec.message();
        } else if (auto w = write_config_file(*config, path); !w) {
          failure = "Failed to write config file " + path.string() + ": " + w.error().message();
        } else {
          done = true;
        }
      }
    }
    if (done) failure.clear();
  }
  if (failure.empty()) {
    log()->info("Autostart set to {} (config and OS in sync)", boolean(enabled));
    return enabled;
  }
  // Puts back the state read at the beginning. If that fails too, it is only logged, and the
  // caller still gets the config error that caused it.
  if (auto back = set_autostart_registration(*before); !back) {
    log()->error("Failed to roll back autostart after a failed config write: {}",
                 back.error().text());
  }
  return std::unexpected(failure);
}

// Does nothing without a shell or before create_autostart_menu_item has run.
void StartAtLogin::update_autostart_checkmark(bool checked) {
  std::lock_guard lock(item_lock_);
  if (!has_item_ || shell_ == nullptr) return;
  if (auto set = shell_->set_menu_checked("autostart", checked); !set) {
    log()->warn("Failed to update the autostart tray checkmark: {}", set.error().text());
  }
}

// The tick shows what the system has registered; the configured value is used only when that
// cannot be read.
MenuItem StartAtLogin::create_autostart_menu_item() {
  bool checked;
  if (auto state = read_autostart_state()) {
    checked = *state;
  } else {
    log()->warn("{}; falling back to the configured value for the tray checkmark",
                state.error().text());
    checked = loaded_.autostart.enabled;
  }
  // Taken only for the flag, after the registry has been asked. From here on, checkmark updates
  // are passed to the shell.
  std::lock_guard lock(item_lock_);
  has_item_ = true;
  return check_item("autostart", "Start at login", checked);
}

// The new value is the opposite of the system's state, not of the tick, so a tick that is out of
// date does not decide the change.
void StartAtLogin::toggle_autostart_from_tray() {
  std::string error;
  if (auto current = read_autostart_state()) {
    auto set = set_autostart(!*current);
    if (set) {
      update_autostart_checkmark(*set);
      return;
    }
    error = set.error().text();
    log()->error("{}", error);
    // The click may already have changed the tick, so it is set back to the state read before the
    // attempt.
    update_autostart_checkmark(*current);
  } else {
    error = current.error().text();
    log()->error("{}", error);
    // The real state is unknown here, so the tick is simply inverted to undo the click: if it is
    // now on, it is turned off. The lock ends with this block, before the dialog is shown.
    std::lock_guard lock(item_lock_);
    if (has_item_ && shell_ != nullptr) {
      if (auto mark = shell_->menu_checked("autostart")) {
        if (auto set = shell_->set_menu_checked("autostart", !*mark); !set) {
          log()->warn("Failed to restore the autostart tray checkmark: {}", set.error().text());
        }
      } else {
        log()->warn("Failed to read the autostart tray checkmark: {}", mark.error().text());
      }
    }
  }
  if (shell_ != nullptr) {
    shell_->message_dialog("Autostart", "Could not change the start-at-login setting.\n\n" + error,
                           DialogKind::kError);
  }
}

// Handles an entry stored under the default profile's name that starts another profile. It is
// removed only if its command line names the given profile, so the default profile's own entry
// stays. A missing or unreadable entry ends the function without a message.
void StartAtLogin::remove_leftover_run_value(const std::string& profile) {
  if (profile == "default") return;
  const std::string legacy = autostart_app_name("default");
  auto path = zv::platform::autostart_entry_path(legacy);
  if (!path) return;
  auto text = zv::platform::read_file(*path);
  if (!text) return;
  auto exec = zv::platform::autostart_exec_line(*text);
  if (!exec || !command_line_has_profile(*exec, profile)) return;
  std::error_code removed;
  // remove also returns false, with no error set, when the file is already gone, hence the two
  // texts.
  if (!std::filesystem::remove(*path, removed)) {
    log()->warn("Failed to remove leftover autostart entry: {}",
                removed ? removed.message() : std::string("it is gone"));
    return;
  }
  log()->info("Removed leftover autostart entry {} owned by profile {}", legacy, profile);
}

// The loaded config decides and the system entry follows. Failures are only logged, so the caller
// has nothing to handle.
void StartAtLogin::sync_autostart_with_config() {
  bool wanted = loaded_.autostart.enabled;
  auto state = read_autostart_state();
  if (!state) {
    log()->warn("Skipping autostart sync: {}", state.error().text());
    return;
  }
  // When both agree, the existing entry is not written again.
  if (*state == wanted) {
    log()->info("Registered for autostart: {} (already in sync)", boolean(wanted));
    return;
  }
  if (auto set = set_autostart_registration(wanted); !set) {
    log()->warn("Failed to set autostart to {}: {}", boolean(wanted), set.error().text());
    return;
  }
  log()->info("Registered for autostart: {}", boolean(wanted));
}

}  // namespace zv::desktop
