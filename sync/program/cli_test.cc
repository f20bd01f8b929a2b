/*
 * Exercises the command line from outside: argument strings go in, and either Opts or an exit with
 * its code and text comes out. parse builds the argument array and code reduces the outcome to one
 * number, which keeps the accept and refuse cases short.
 */
#include "sync/program/cli.h"

#include <gtest/gtest.h>

namespace zv::sync {
namespace {

CliOutcome parse(std::vector<std::string> args) {
  // Inserted before any pointer is taken, because an insert can move the strings and leave earlier
  // c_str() pointers dangling.
  args.insert(args.begin(), "zv-sync");
  std::vector<const char*> argv;
  for (auto& a : args) argv.push_back(a.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// -1 stands for a command line that parsed, so it cannot be confused with the exit codes 0 and 2.
int code(std::vector<std::string> args) {
  auto r = parse(std::move(args));
  auto* exit = std::get_if<cli::CliExit>(&r);
  return exit ? exit->exit_code : -1;
}

TEST(Cli, ValueReaders) {
  EXPECT_EQ(parse_comma_list(" , ,"), std::vector<std::string>{});
  // The no-break space after "b" shows that trimming covers Unicode spaces, not just ASCII ones.
  EXPECT_EQ(parse_comma_list(" a , ,b\u00a0,  "), (std::vector<std::string>{"a", "b"}));
  auto leap = parse_date_arg("2024-02-29");
  ASSERT_TRUE(leap);
  EXPECT_EQ(models::datetime_to_json_text(*leap), "2024-02-29T00:00:00Z");
  // In turn: no leap day that year, text after the day, wrong separators, no digits, and a month
  // above 12.
  for (const char* bad : {"2023-02-29", "2024-02-29T10:00", "2024/02/29", "", "2024-13-01"}) {
    EXPECT_FALSE(parse_date_arg(bad)) << bad;
  }
}

TEST(Cli, CommandLine) {
  auto none = parse({});
  ASSERT_TRUE(std::holds_alternative<Opts>(none));
  EXPECT_FALSE(std::get<Opts>(none).command);
  EXPECT_EQ(std::get<Opts>(none).host, "127.0.0.1");

  // Program options belong before the subcommand; the next line is the same option in its accepted
  // place.
  EXPECT_EQ(code({"sync", "--port", "1"}), 2);
  EXPECT_EQ(code({"--port", "1", "sync"}), -1);
  EXPECT_EQ(code({"--host", "a", "--host", "b"}), 2);
  EXPECT_EQ(code({"--testing", "--testing"}), 2);
  // One above 65535, the largest value a 16-bit port can hold.
  EXPECT_EQ(code({"--port", "65536"}), 2);
  EXPECT_EQ(code({"daemon", "--mode", "Push"}), 2);
  EXPECT_EQ(code({"daemon", "--mode", "pull", "--mode", "push"}), 2);
  EXPECT_EQ(code({"--version"}), 0);
  EXPECT_EQ(code({"--help"}), 0);
  EXPECT_EQ(code({"help"}), 0);
  EXPECT_EQ(code({"bogus"}), 2);
  EXPECT_EQ(code({"sync", "--start-date", "2023-02-29"}), 2);

  auto sync = parse({"-c", "/x.toml", "--testing", "--profile", "p", "sync", "--host", "a, b",
                     "--host", "c", "--buckets", " , ", "--mode", "both", "--sync-db", "/s/x.db"});
  ASSERT_TRUE(std::holds_alternative<Opts>(sync));
  const Opts& o = std::get<Opts>(sync);
  EXPECT_EQ(o.config, std::filesystem::path("/x.toml"));
  EXPECT_TRUE(o.testing);
  EXPECT_EQ(o.profile, "p");
  const auto& cmd = std::get<SyncCommand>(*o.command);
  EXPECT_EQ(cmd.host, (std::vector<std::string>{"a", "b", "c"}));
  // Present but empty, which differs from --buckets not being given.
  ASSERT_TRUE(cmd.options.buckets);
  EXPECT_TRUE(cmd.options.buckets->empty());
  EXPECT_EQ(cmd.options.mode, SyncMode::Both);
  EXPECT_EQ(cmd.options.sync_db, std::filesystem::path("/s/x.db"));

  auto status = parse({"--port=0", "status"});
  ASSERT_TRUE(std::holds_alternative<Opts>(status));
  // Port 0 is kept as a given value and not treated as unset.
  EXPECT_EQ(std::get<Opts>(status).port, 0);
  EXPECT_TRUE(std::holds_alternative<StatusCommand>(*std::get<Opts>(status).command));
}

// "help" prints the program's help, "help NAME" that subcommand's, both to standard output.
TEST(Cli, HelpSubcommandPrintsTheHelpAskedFor) {
  auto program = parse({"help"});
  ASSERT_TRUE(std::holds_alternative<cli::CliExit>(program));
  const auto& all = std::get<cli::CliExit>(program);
  EXPECT_EQ(all.exit_code, 0);
  for (const char* name : {"daemon", "sync", "list", "status", "--sync-dir"}) {
    EXPECT_NE(all.out.find(name), std::string::npos) << name << " in " << all.out;
  }
  auto sync = parse({"help", "sync"});
  ASSERT_TRUE(std::holds_alternative<cli::CliExit>(sync));
  const auto& one = std::get<cli::CliExit>(sync);
  EXPECT_EQ(one.exit_code, 0);
  EXPECT_NE(one.out.find("--start-date"), std::string::npos) << one.out;
  // --sync-dir belongs to the program, so its absence shows that only the subcommand's help was
  // printed.
  EXPECT_EQ(one.out.find("--sync-dir"), std::string::npos) << one.out;
  EXPECT_EQ(code({"help", "bogus"}), 2);
}

}  // namespace
}  // namespace zv::sync
