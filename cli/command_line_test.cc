/*
 * Checks how parse_or_exit ends a command line, using a small program built anew for each call of
 * the parse helper. An empty result means the program would go on; otherwise the exit code and
 * both texts are compared, and nothing is really printed.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <vector>

namespace zv::cli {
namespace {

constexpr std::string_view kUsage = "zv-test [OPTIONS] [COMMAND]";

// A program with one subcommand and the help subcommand, parsed from `args`.
std::optional<CliExit> parse(std::vector<const char*> args) {
  CLI::App app{"A test program", "zv-test"};
  bool fast = false;
  auto* run = app.add_subcommand("run", "Runs the test");
  run->add_flag("--fast", fast, "Runs it fast");
  add_help_subcommand(app);
  // The parser takes argv[0] as the program name, so without this the first real argument would be
  // lost.
  args.insert(args.begin(), "zv-test");
  return parse_or_exit(app, static_cast<int>(args.size()), args.data(), kUsage);
}

TEST(HelpSubcommandTest, PrintsTheProgramsOrTheSubcommandsHelp) {
  auto program = parse({"help"});
  ASSERT_TRUE(program);
  EXPECT_EQ(program->exit_code, 0);
  EXPECT_NE(program->out.find("A test program"), std::string::npos) << program->out;
  EXPECT_NE(program->out.find("run"), std::string::npos) << program->out;
  EXPECT_EQ(program->err, "");

  auto sub = parse({"help", "run"});
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->exit_code, 0);
  EXPECT_NE(sub->out.find("--fast"), std::string::npos) << sub->out;
  // This path is put together by run_help from the program's and the subcommand's names.
  EXPECT_NE(sub->out.find("zv-test run"), std::string::npos) << sub->out;

  auto unknown = parse({"help", "nosuch"});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->exit_code, 2);
  EXPECT_EQ(unknown->out, "");
  EXPECT_EQ(unknown->err,
            "error: unrecognized subcommand 'nosuch'\n\nUsage: zv-test [OPTIONS] [COMMAND]\n\n"
            "For more information, try '--help'.\n");
}

TEST(ParseOrExitTest, HelpToStandardOutputAndErrorsWithUsage) {
  EXPECT_FALSE(parse({"run", "--fast"}));

  // Unlike "help run", this goes through CLI11's own help exception, whose exit code is 0.
  auto help = parse({"run", "--help"});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->exit_code, 0);
  EXPECT_NE(help->out.find("--fast"), std::string::npos) << help->out;

  // No option is repeated here, so CLI11's own message is used; its wording is left unchecked
  // between the fixed start and end.
  auto bad = parse({"--slow"});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->exit_code, 2);
  EXPECT_EQ(bad->out, "");
  EXPECT_TRUE(bad->err.starts_with("error: ")) << bad->err;
  EXPECT_TRUE(
      bad->err.ends_with("\n\nUsage: zv-test [OPTIONS] [COMMAND]\n\n"
                         "For more information, try '--help'.\n"))
      << bad->err;
}

}  // namespace
}  // namespace zv::cli
