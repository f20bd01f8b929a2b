/*
 * Turns the command line and the ZV_PROFILE variable into one checked set of arguments, and holds
 * that set for the whole process. Parsing settles the profile name first, then derives the testing
 * flag from it; problems come back as an exit outcome. Storing the result is a separate step that
 * must happen once, before the first read. Other helpers here publish the profile to the
 * environment, read it back, and look for a profile in another command line's text.
 */
#include "desktop/config/cli.h"

#include <CLI/CLI.hpp>
#include <mutex>
#include <vector>

#include "cli/port_option.h"
#include "platform/env.h"
#include "platform/panic.h"
#include "platform/utf8.h"

namespace zv::desktop {
namespace {

constexpr std::string_view kUsage = "zv-desktop [OPTIONS]";
using cli::kExitUsage;

using zv::platform::env_text;

struct CliCell {
  std::once_flag once;
  CliArgs args;
};

CliCell& cli_cell() {
  static CliCell cell;
  return cell;
}

}  // namespace

// Checks run in a fixed order, so the first broken rule decides the message: empty, over 32 bytes,
// first character, other characters, then case. "Work" passes the letter tests and fails only at
// the last step, while "Work!" is reported for the '!'.
std::expected<void, ProfileError> validate_profile_name(std::string_view name) {
  const auto fail = [](std::string message) {
    return std::unexpected(ProfileError{std::move(message)});
  };
  if (name.empty()) return fail("profile name must not be empty");
  if (name.size() > 32) {
    return fail("profile name too long (" + std::to_string(name.size()) + " chars, max 32)");
  }
  const auto is_letter = [](char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  // Names reach here as valid UTF-8 (checked where they enter); a stray byte is shown as itself.
  const auto char_at = [&](size_t pos) -> std::pair<char32_t, std::string_view> {
    auto cp = zv::platform::decode_utf8(name, pos);
    // The one-byte slice keeps the scan below moving past bytes that do not decode, and U+FFFD
    // fails each character test.
    if (!cp) return {0xFFFD, name.substr(pos, 1)};
    return {cp->value, name.substr(pos, cp->length)};
  };
  auto [first, first_text] = char_at(0);
  if (!is_letter(first)) {
    return fail("profile name must start with a letter, got '" + std::string(first_text) + "'");
  }
  for (size_t pos = 0; pos < name.size();) {
    auto [c, text] = char_at(pos);
    if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') {
      return fail("invalid character '" + std::string(text) + "' in profile name");
    }
    pos += text.size();
  }
  // Only ASCII can remain at this point, so going byte by byte is enough.
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') return fail("profile name must be lowercase");
  }
  return {};
}

// An explicit profile comes first, then the testing flag, then ZV_PROFILE, then "default". A bad
// ZV_PROFILE is an error only when it is the source actually used. Giving both flags is accepted
// if the profile is "testing".
std::expected<std::string, ProfileError> resolve_profile(const std::optional<std::string>& profile,
                                                         bool testing) {
  std::optional<std::string> env = env_text("ZV_PROFILE");
  // A variable set to nothing counts as unset, so it leads to "default" and not to the empty-name
  // error.
  if (env && env->empty()) env.reset();
  if (profile) {
    if (auto valid = validate_profile_name(*profile); !valid) return std::unexpected(valid.error());
    if (testing && *profile != "testing") {
      return std::unexpected(ProfileError{"--testing conflicts with --profile " + *profile +
                                          ": --testing is an alias for --profile testing"});
    }
    return *profile;
  }
  if (testing) return std::string("testing");
  if (env) {
    if (auto valid = validate_profile_name(*env); !valid) return std::unexpected(valid.error());
    return *env;
  }
  return std::string("default");
}

void set_profile_env(const std::string& profile) {
  if (!zv::platform::set_env("ZV_PROFILE", profile))
    zv::platform::fatal_error("Failed to set ZV_PROFILE");
}

void set_cli_args(CliArgs args) {
  CliCell& cell = cli_cell();
  // Set only inside the once body, so a second call finds it still false and ends in the fatal
  // error.
  bool stored_now = false;
  std::call_once(cell.once, [&] {
    cell.args = std::move(args);
    stored_now = true;
  });
  if (!stored_now) zv::platform::fatal_error("CLI args already set");
}

const CliArgs& get_cli_args() {
  CliCell& cell = cli_cell();
  // The empty call uses up the flag: a read before set_cli_args returns default arguments, and a
  // later set then hits its fatal error. It also makes a reader wait for a store in progress on
  // another thread.
  std::call_once(cell.once, [] {});
  return cell.args;
}

// Unlike resolve_profile, this cannot report an error, so an invalid or empty variable falls back
// to "default".
std::string current_profile() {
  auto env = env_text("ZV_PROFILE");
  if (env && validate_profile_name(*env)) return *env;
  return "default";
}

// Splits on spaces, quotes and angle brackets, so plain and XML-style argument lists both work.
// For "<string>--profile</string><string>work</string>" the tokens left are "--profile" and
// "work", which match profile "work".
bool command_line_has_profile(std::string_view command_line, std::string_view profile) {
  // "default" is what resolve_profile yields with no flag at all, so it is not searched for.
  if (profile.empty() || profile == "default") return false;
  std::vector<std::string_view> tokens;
  size_t start = 0;
  const auto flush = [&](size_t end) {
    std::string_view token = command_line.substr(start, end - start);
    // Drops tag names and the empty pieces between adjacent separators; otherwise they would sit
    // between the flag and its value and break the neighbour test.
    if (!token.empty() && token != "string" && token != "/string") tokens.push_back(token);
  };
  for (size_t pos = 0; pos < command_line.size();) {
    auto cp = zv::platform::decode_utf8(command_line, pos);
    size_t len = cp ? cp->length : 1;
    char32_t c = cp ? cp->value : 0xFFFD;
    if (zv::platform::is_unicode_space(c) || c == '"' || c == '\'' || c == '<' || c == '>') {
      flush(pos);
      start = pos + len;
    }
    pos += len;
  }
  flush(command_line.size());
  // Writing the bound as i + 1 avoids unsigned wraparound when there are no tokens.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i] == "--profile" && tokens[i + 1] == profile) return true;
  }
  return false;
}

CliOutcome parse_command_line(int argc, const char* const* argv) {
  CLI::App app{"Records what you do on your computer and serves it on a local dashboard.",
               "zv-desktop"};
  app.set_version_flag("-V,--version", "zv-desktop 0.1.0");
  bool testing = false, verbose = false, daemon = false, mini = false;
  std::optional<std::string> profile;
  std::optional<uint16_t> port;
  app.add_flag("--testing", testing,
               "Run in testing mode (port 5666, separate database). Alias for --profile testing");
  app.add_option("--profile", profile,
                 "Run an isolated instance under this profile name (data, config, logs and "
                 "lockfile are separate). --testing is an alias for --profile testing")
      ->option_text("PROFILE");
  app.add_flag("-v,--verbose", verbose, "Enable verbose/debug logging");
  cli::add_port_option(app, port, "Override the port number");
  auto* daemon_flag =
      app.add_flag("--daemon", daemon,
                   "Run without GUI \u2014 no tray icon or windows, suitable for headless servers");
  app.add_flag("--mini", mini,
               "Run the lightweight tray and server mode without the webview window shell "
               "(saves about 400 MB of memory on Linux)")
      ->excludes(daemon_flag);

  if (auto exit = cli::parse_or_exit(app, argc, argv, kUsage)) return *exit;
  // Port 0 would make the server listen on a port of the system's choosing that no module or
  // browser is told about.
  if (port && *port == 0) {
    return cli::usage_error("invalid value '0' for '--port <PORT>': port 0 is not allowed", kUsage);
  }

  auto resolved = resolve_profile(profile, testing);
  if (!resolved) return CliExit{kExitUsage, "", "error: " + resolved.error().text() + "\n"};
  CliArgs args;
  args.profile = std::move(*resolved);
  args.port = port;
  // Taken from the resolved name, not from the flag, so "--profile testing" and ZV_PROFILE=testing
  // turn it on too.
  args.testing = args.profile == "testing";
  args.verbose = verbose;
  args.daemon = daemon;
  args.mini = mini;
  return args;
}

}  // namespace zv::desktop
