#include "cli/port_option.h"

#include <CLI/CLI.hpp>
#include <limits>

#include "platform/utf8.h"

namespace zv::cli {

std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
  // The number is read as a signed 64-bit integer first, so that a negative or too large value
  // is told apart from text that is no number.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  if (digits.empty()) return std::unexpected(std::string("invalid digit found in string"));
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
  }
  // Magnitudes up to 2^63 (the most negative value) fit; beyond, the number is out of the type.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (kLimit - digit) / 10) {
      return std::unexpected(std::string(negative ? "number too small to fit in target type"
                                                  : "number too large to fit in target type"));
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!negative && magnitude == kLimit) {
    return std::unexpected(std::string("number too large to fit in target type"));
  }
  if ((negative && magnitude != 0) || magnitude > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected(std::string(text) + " is not in 0..=65535");
  }
  return static_cast<std::uint16_t>(magnitude);
}

CLI::Option* add_port_option(CLI::App& app, std::optional<std::uint16_t>& port,
                             std::string description) {
  return app
      .add_option_function<std::string>(
          "--port",
          [&port](const std::string& text) {
            if (!platform::is_valid_utf8(text)) {
              throw CLI::ValidationError("invalid UTF-8 was detected");
            }
            auto read = parse_port(text);
            if (!read) {
              throw CLI::ValidationError("invalid value '" + text + "' for '--port <PORT>'",
                                         read.error());
            }
            port = *read;
          },
          std::move(description))
      ->type_name("PORT");
}

}  // namespace zv::cli
