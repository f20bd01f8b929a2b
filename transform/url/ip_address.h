// IP address hosts of URLs: IPv4 in all the number forms browsers accept (decimal, octal with a
// leading 0, hexadecimal with 0x, one to four parts, the last part filling the remaining bytes)
// and IPv6 with "::" compression and an embedded dotted IPv4 tail. Serialisation gives the
// canonical forms: dotted decimal, and lower-case hex with the first longest run of two or more
// zero pieces written as "::".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "transform/url/url_error.h"

namespace zv::transform::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Whether a domain's last label (ignoring one trailing empty label) is a number, in which case the
// host must parse as IPv4.
bool ends_in_number(std::string_view domain);

// Parses an ASCII domain that ends in a number as an IPv4 address.
std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

// Parses the text between "[" and "]".
std::expected<Ipv6Address, UrlError> parse_ipv6(std::string_view input);
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace zv::transform::url
