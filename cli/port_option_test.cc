/*
 * Checks how a port text becomes a 16-bit number, first through parse_port alone and then through
 * a whole command line. The first test walks a table of texts with the port or the exact reason
 * for refusal. The second binds an optional to a CLI11 app, runs parse_or_exit and reads the
 * outcome from both. Message wording is part of what is checked.
 */
#include "cli/port_option.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "cli/command_line.h"

namespace zv::cli {
namespace {

TEST(ParsePortTest, DecimalOnlyFromZeroTo65535) {
  struct Case {
    std::string_view text;
    // Empty marks a row that must be refused; only then is the reason compared.
    std::optional<std::uint16_t> port;
    std::string_view reason;
  };
  // Neighbouring rows mark the limits: 9223372036854775807 still gets the range message, and one
  // more gets the overflow message.
  const Case cases[] = {
      {"0", 0, ""},
      {"65535", 65535, ""},
      {"5600", 5600, ""},
      {"+5", 5, ""},
      // A leading zero is decimal, not octal; hex and blanks are no numbers.
      {"010", 10, ""},
      {"-0", 0, ""},
      {"0x10", std::nullopt, "invalid digit found in string"},
      {" 80", std::nullopt, "invalid digit found in string"},
      {"80 ", std::nullopt, "invalid digit found in string"},
      {"x", std::nullopt, "invalid digit found in string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"65536", std::nullopt, "65536 is not in 0..=65535"},
      {"-1", std::nullopt, "-1 is not in 0..=65535"},
      {"9223372036854775807", std::nullopt, "9223372036854775807 is not in 0..=65535"},
      {"9223372036854775808", std::nullopt, "number too large to fit in target type"},
      {"-9223372036854775808", std::nullopt, "-9223372036854775808 is not in 0..=65535"},
      {"-9223372036854775809", std::nullopt, "number too small to fit in target type"},
  };
  for (const Case& c : cases) {
    auto port = parse_port(c.text);
    if (c.port) {
      // ASSERT ends the test here, since the next line dereferences the result.
      ASSERT_TRUE(port) << c.text << ": " << port.error();
      EXPECT_EQ(*port, *c.port) << c.text;
    } else {
      ASSERT_FALSE(port) << c.text;
      EXPECT_EQ(port.error(), c.reason) << c.text;
    }
  }
}

TEST(PortOptionTest, RejectedValueIsAUsageError) {
  CLI::App app{"", "zv-test"};
  std::optional<std::uint16_t> port;
  add_port_option(app, port, "Port");
  const char* accepted[] = {"zv-test", "--port", "010"};
  EXPECT_FALSE(parse_or_exit(app, 3, accepted, "zv-test [OPTIONS]"));
  EXPECT_EQ(port, 10);

  // A fresh app and optional, so the 10 stored above cannot be mistaken for a value written by the
  // rejected run.
  CLI::App again{"", "zv-test"};
  std::optional<std::uint16_t> other;
  add_port_option(again, other, "Port");
  const char* rejected[] = {"zv-test", "--port=0x10"};
  auto exit = parse_or_exit(again, 2, rejected, "zv-test [OPTIONS]");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->exit_code, 2);
  EXPECT_EQ(exit->err,
            "error: invalid value '0x10' for '--port <PORT>': invalid digit found in string\n\n"
            "Usage: zv-test [OPTIONS]\n\nFor more information, try '--help'.\n");
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace zv::cli
