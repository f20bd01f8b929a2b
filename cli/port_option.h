// The one --port reader of the three programs: a decimal integer, with an optional leading sign,
// from 0 to 65535. Hex, octal and blanks are not numbers here.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace zv::cli {

// The port `text` names, or the reader's reason: "invalid digit found in string", "cannot parse
// integer from empty string", "number too large to fit in target type" (or "too small"), or
// "{text} is not in 0..=65535".
std::expected<std::uint16_t, std::string> parse_port(std::string_view text);

// Adds --port (value name PORT) to `app`, read with parse_port into `port`. A rejected value is
// the parser's error "invalid value '{text}' for '--port <PORT>': {reason}".
CLI::Option* add_port_option(CLI::App& app, std::optional<std::uint16_t>& port,
                             std::string description);

}  // namespace zv::cli
