/*
 * Checks the command line from the outside: each test passes an argument list through `parse` and
 * looks at which alternative of the outcome comes back, either the filled `Cli` or a `CliExit`
 * with its exit code and text. The cases cover the port range, the two forms of the help
 * subcommand and the position of options relative to a subcommand.
 */
#include "notify/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace zv::notify {
namespace {

CliOutcome parse(std::vector<const char*> args) {
  // The parser expects the program name as the first element, so the tests can list just the real
  // arguments.
  args.insert(args.begin(), "zv-notify");
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

// The leading zero in "010" must not switch to octal, so it reads as 10 and not 8, and the
// hexadecimal form is refused. Both ends of the range are accepted and their neighbours, -1 and
// 65536, are not.
TEST(NotifyCommandLine, PortIsDecimalFromZeroTo65535) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {{"0", 0}, {"65535", 65535}, {"010", 10}, {"0x10", std::nullopt},
               {"65536", std::nullopt}, {"-1", std::nullopt}, {"x", std::nullopt}};
  for (const auto& c : cases) {
    auto outcome = parse({"--port", c.text});
    if (c.port) {
      ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << c.text;
      EXPECT_EQ(std::get<Cli>(outcome).port, c.port) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<cli::CliExit>(outcome)) << c.text;
      const auto& exit = std::get<cli::CliExit>(outcome);
      EXPECT_EQ(exit.exit_code, 2) << c.text;
      EXPECT_TRUE(exit.err.starts_with(std::string("error: invalid value '") + c.text +
                                       "' for '--port <PORT>': "))
          << exit.err;
    }
  }
}

TEST(NotifyCommandLine, HelpSubcommandPrintsTheHelpAskedFor) {
  auto program = parse({"help"});
  ASSERT_TRUE(std::holds_alternative<cli::CliExit>(program));
  const auto& all = std::get<cli::CliExit>(program);
  EXPECT_EQ(all.exit_code, 0);
  EXPECT_NE(all.out.find("checkin-detailed"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("--output-only"), std::string::npos) << all.out;

  auto checkin = parse({"help", "checkin"});
  ASSERT_TRUE(std::holds_alternative<cli::CliExit>(checkin));
  const auto& one = std::get<cli::CliExit>(checkin);
  EXPECT_EQ(one.exit_code, 0);
  EXPECT_NE(one.out.find("zv-notify checkin"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("--testing"), std::string::npos) << one.out;
  // `--config` is a top-level option, so its absence shows that this is the help of the subcommand
  // and not that of the whole program.
  EXPECT_EQ(one.out.find("--config"), std::string::npos) << one.out;
}

TEST(NotifyCommandLine, SubcommandsAndOptions) {
  auto checkin = parse({"--port", "5700", "checkin", "--testing"});
  ASSERT_TRUE(std::holds_alternative<Cli>(checkin));
  const Cli& args = std::get<Cli>(checkin);
  EXPECT_EQ(args.port, 5700);
  ASSERT_TRUE(args.command);
  EXPECT_EQ(args.command->kind, CliCommandKind::kCheckin);
  EXPECT_TRUE(args.command->testing);

  // Top-level options are accepted only before the subcommand; the same `--port 5700` that works
  // above is a usage error after `checkin`.
  auto after = parse({"checkin", "--port", "5700"});
  ASSERT_TRUE(std::holds_alternative<cli::CliExit>(after));
  EXPECT_EQ(std::get<cli::CliExit>(after).exit_code, 2);
}

}  // namespace
}  // namespace zv::notify
