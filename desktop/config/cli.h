// The command line of zv-desktop and its profiles. A profile is a short lower-case name that keeps
// the data, configuration, logs and lock files of one instance apart from the others; "default"
// unless chosen, "testing" with --testing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "platform/error_text.h"

namespace zv::desktop {

// The parsed command line as the rest of the program reads it.
struct CliArgs {
  std::string profile = "default";
  std::optional<uint16_t> port;
  bool testing = false;
  bool verbose = false;
  bool daemon = false;
  bool mini = false;
};

// What parsing the command line asks the entry to do: go on with the arguments, or end the
// process as the CliExit says.
using cli::CliExit;
using CliOutcome = cli::CliOutcome<CliArgs>;

// Parses argv, resolves the profile and builds CliArgs. Touches nothing outside the process.
CliOutcome parse_command_line(int argc, const char* const* argv);

// The profile to run under, or the message that ends the start. `ZV_PROFILE` is read here.
struct ProfileError : platform::ErrorText {
  using ErrorText::ErrorText;
};
std::expected<std::string, ProfileError> resolve_profile(const std::optional<std::string>& profile,
                                                         bool testing);

// Succeeds when `name` is a valid profile name, else fails with the message of the first broken
// rule.
std::expected<void, ProfileError> validate_profile_name(std::string_view name);

// Publishes the profile to the environment, so child processes inherit it.
void set_profile_env(const std::string& profile);

// The stored command line: set once by the entry; read before that, the default record.
void set_cli_args(CliArgs args);
const CliArgs& get_cli_args();

// The active profile as the environment tells it; "default" when unset or invalid.
std::string current_profile();

// Does `command_line` carry --profile followed by `profile`? Quotes, angle brackets and
// "string" tags of launcher files are read as separators.
bool command_line_has_profile(std::string_view command_line, std::string_view profile);

}  // namespace zv::desktop
