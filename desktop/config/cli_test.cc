/*
 * Pins down how profile names are judged, where the active profile comes from, which command lines
 * end the process and with what code, and how a profile is found in a launcher's command line.
 * Most tests run a table of inputs through one function and compare the exact text or code. Tests
 * about the source of the profile first put ZV_PROFILE in a known state through ScopedEnv, because
 * resolve_profile reads it and a value in the developer's shell would change the results.
 */
#include "desktop/config/cli.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/scoped_env.h"

namespace zv::desktop {
namespace {

using zv::testing::ScopedEnv;

// The expected texts also fix the order of the rules. "Work" is told about lower case and not
// about its first letter, so a capital passes as a letter there. A character outside ASCII is
// quoted whole in the message, with both of its bytes.
TEST(ValidateProfileName, Rules) {
  struct Case {
    std::string name;
    std::optional<std::string> error;
  } cases[] = {
      {"work", std::nullopt},
      {"default", std::nullopt},
      {"a-b_9", std::nullopt},
      {std::string(32, 'a'), std::nullopt},
      {"", "profile name must not be empty"},
      {std::string(33, 'a'), "profile name too long (33 chars, max 32)"},
      {"9lives", "profile name must start with a letter, got '9'"},
      {"w.rk", "invalid character '.' in profile name"},
      {"Work", "profile name must be lowercase"},
      {"\xC3\xA9t\xC3\xA9", "profile name must start with a letter, got '\xC3\xA9'"},
      {"a\xC3\xA9", "invalid character '\xC3\xA9' in profile name"},
  };
  // Turns the result into an optional message, nullopt for a valid name, so one comparison covers
  // both the good and the bad cases.
  const auto error_of = [](std::string_view name) -> std::optional<std::string> {
    auto valid = validate_profile_name(name);
    if (valid) return std::nullopt;
    return valid.error().text();
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.name), c.error) << c.name;
  // Length counts bytes: 20 letters of two bytes each give 40, over the limit of 32. The string
  // also starts with a character that is no accepted first letter, so the result shows that length
  // is judged before the first letter.
  std::string twenty_two_byte_letters;
  for (int i = 0; i < 20; ++i) twenty_two_byte_letters += "\xC3\xA9";
  EXPECT_EQ(error_of(twenty_two_byte_letters), "profile name too long (40 chars, max 32)");
}

// Folds both outcomes into one string; the "error: " prefix keeps a failure from being mistaken
// for a profile name.
std::string resolved(const std::optional<std::string>& profile, bool testing) {
  auto r = resolve_profile(profile, testing);
  if (!r) return "error: " + r.error().text();
  return *r;
}

// An explicit --profile beats ZV_PROFILE, and "default" is what remains when neither the options
// nor the environment name a profile.
TEST(ResolveProfile, OptionThenTestingThenEnvironment) {
  {
    ScopedEnv env("ZV_PROFILE", nullptr);
    EXPECT_EQ(resolved(std::nullopt, false), "default");
    EXPECT_EQ(resolved(std::nullopt, true), "testing");
    EXPECT_EQ(resolved("testing", true), "testing");
    EXPECT_EQ(resolved("default", false), "default");
    // --testing may be repeated as --profile testing, but any other explicit name contradicts it
    // and is refused.
    EXPECT_EQ(resolved("work", true),
              "error: --testing conflicts with --profile work: --testing is an alias for "
              "--profile testing");
    EXPECT_EQ(resolved("", false), "error: profile name must not be empty");
  }
  {
    ScopedEnv env("ZV_PROFILE", "other");
    EXPECT_EQ(resolved("work", false), "work");
    EXPECT_EQ(resolved(std::nullopt, false), "other");
  }
  {
    ScopedEnv env("ZV_PROFILE", "Other");
    // The same bad value is treated in two ways: resolve_profile reports it, while
    // current_profile, which has no way to return an error, falls back to "default".
    EXPECT_EQ(resolved(std::nullopt, false), "error: profile name must be lowercase");
    EXPECT_EQ(current_profile(), "default");
  }
  {
    // An empty variable counts as unset, unlike an empty --profile, which is an error in the first
    // block.
    ScopedEnv env("ZV_PROFILE", "");
    EXPECT_EQ(resolved(std::nullopt, false), "default");
  }
}

// --help and --version also end the process, but with code 0. The port cases cover zero, a signed
// zero, a hexadecimal form, a leading blank and an empty value.
TEST(ParseCommandLine, UsageErrorsEndWithCodeTwo) {
  ScopedEnv env("ZV_PROFILE", nullptr);
  struct Case {
    std::vector<const char*> argv;
    int code;
  } cases[] = {
      {{"zv-desktop", "--daemon", "--mini"}, 2},
      {{"zv-desktop", "--port", "70000"}, 2},
      {{"zv-desktop", "--port", "0"}, 2},
      {{"zv-desktop", "--port", "-0"}, 2},
      {{"zv-desktop", "--port", "0x10"}, 2},
      {{"zv-desktop", "--port", " 5"}, 2},
      {{"zv-desktop", "--port", ""}, 2},
      {{"zv-desktop", "--bogus"}, 2},
      {{"zv-desktop", "--help"}, 0},
      {{"zv-desktop", "--version"}, 0},
  };
  for (const auto& c : cases) {
    auto outcome = parse_command_line(static_cast<int>(c.argv.size()), c.argv.data());
    // This has to be an ASSERT: std::get on the wrong alternative would throw in the next line.
    ASSERT_TRUE(std::holds_alternative<CliExit>(outcome)) << c.argv[1];
    EXPECT_EQ(std::get<CliExit>(outcome).exit_code, c.code) << c.argv[1];
  }
}

// 65536 is one past the highest port, and the 30-digit number is too large for a 64-bit integer,
// so the message must quote the text as given and not a converted number.
TEST(ParseCommandLine, ABadPortNamesTheValueItWasGiven) {
  for (const char* text : {"70000", "65536", "123456789012345678901234567890", "abc"}) {
    const char* argv[] = {"zv-desktop", "--port", text};
    auto outcome = parse_command_line(3, argv);
    ASSERT_TRUE(std::holds_alternative<CliExit>(outcome)) << text;
    // The search text stops after the colon, which leaves the wording of the reason free to
    // change.
    EXPECT_NE(std::get<CliExit>(outcome).err.find(std::string("error: invalid value '") + text +
                                                  "' for '--port <PORT>': "),
              std::string::npos)
        << std::get<CliExit>(outcome).err;
  }
  const char* highest[] = {"zv-desktop", "--port", "65535"};
  auto parsed = parse_command_line(3, highest);
  ASSERT_TRUE(std::holds_alternative<CliArgs>(parsed));
  EXPECT_EQ(std::get<CliArgs>(parsed).port, 65535);
  // --testing alone is enough to make the profile "testing"; mini stays false because it was not
  // given.
  const char* argv[] = {"zv-desktop", "--testing", "--daemon", "--port", "5700", "-v"};
  auto outcome = parse_command_line(6, argv);
  ASSERT_TRUE(std::holds_alternative<CliArgs>(outcome));
  const auto& args = std::get<CliArgs>(outcome);
  EXPECT_EQ(args.profile, "testing");
  EXPECT_TRUE(args.testing && args.daemon && args.verbose && !args.mini);
  EXPECT_EQ(args.port, 5700);
  // A plus sign and a leading zero are accepted, and the zero does not switch to octal: both texts
  // give 5700.
  for (const char* text : {"+5700", "05700"}) {
    const char* with_sign[] = {"zv-desktop", "--port", text};
    auto parsed = parse_command_line(3, with_sign);
    ASSERT_TRUE(std::holds_alternative<CliArgs>(parsed)) << text;
    EXPECT_EQ(std::get<CliArgs>(parsed).port, 5700) << text;
  }
}

// The name must match a whole token, so "wor" is not found in "work". "default" is not reported
// even when it is spelled out, and --profile as the last token has no name to match. The tagged
// text has the option and its value in separate elements on separate lines.
TEST(CommandLineHasProfile, Tokens) {
  const std::string quoted = "\"C:\\Program Files\\Zorvek\\zv-desktop.exe\" --profile work";
  const std::string tagged = "<string>--profile</string>\n<string>work</string>";
  EXPECT_TRUE(command_line_has_profile(quoted, "work"));
  EXPECT_FALSE(command_line_has_profile(quoted, "wor"));
  EXPECT_FALSE(command_line_has_profile("x --profile default", "default"));
  EXPECT_TRUE(command_line_has_profile(tagged, "work"));
  EXPECT_FALSE(command_line_has_profile("--profile", "work"));
}

}  // namespace
}  // namespace zv::desktop
