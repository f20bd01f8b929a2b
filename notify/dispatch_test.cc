/*
 * Checks effective_port against a table of command lines, covering the explicit port, the
 * top-level testing flag and the check-ins' own flag.
 */
#include "notify/dispatch.h"

#include <gtest/gtest.h>

namespace zv::notify {
namespace {

// An empty port means none was given, while the last row's 0 is a given port and must come back as
// 0 although testing is set.
TEST(DispatchTest, EffectivePort) {
  struct Case {
    std::optional<uint16_t> port;
    bool testing;
    std::optional<CliCommand> command;
    uint16_t expected;
  } cases[] = {
      {std::nullopt, false, std::nullopt, 5600},
      {5700, false, std::nullopt, 5700},
      {std::nullopt, true, std::nullopt, 5666},
      {std::nullopt, true, CliCommand{CliCommandKind::kStart}, 5666},
      // The check-ins read only their own --testing.
      {std::nullopt, true, CliCommand{CliCommandKind::kCheckin, false}, 5600},
      {std::nullopt, false, CliCommand{CliCommandKind::kCheckin, true}, 5666},
      {std::nullopt, false, CliCommand{CliCommandKind::kCheckinDetailed, true}, 5666},
      {6000, false, CliCommand{CliCommandKind::kCheckin, true}, 6000},
      {0, true, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    Cli cli;
    cli.port = c.port;
    cli.testing = c.testing;
    cli.command = c.command;
    EXPECT_EQ(effective_port(cli), c.expected);
  }
}

}  // namespace
}  // namespace zv::notify
