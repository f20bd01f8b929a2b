// Whether an address or host name stays on this machine: the one answer for the server's host
// check, the clients' proxy bypass, zv-sync's choice to read the local server's API key and
// zv-notify's intake.
//
// An IPv4-mapped IPv6 address (::ffff:127.0.0.1) is not a loopback address here: only 127.0.0.0/8
// and ::1 are. zv-sync must not send the local API key to such a host, and one rule for all
// callers keeps them from disagreeing.
#pragma once

#include <string_view>

namespace zv::platform {

// True for IPv4 (dotted decimal) or IPv6 address text, without brackets.
bool is_ip_address(std::string_view text);

// True for IPv6 address text, without brackets.
bool is_ipv6_address(std::string_view text);

// True for an IPv4 address in 127.0.0.0/8 and for the IPv6 address ::1, written as address text
// without brackets; false for names and for every other address, IPv4-mapped forms included.
bool is_loopback_address(std::string_view text);

// is_loopback_address, or "localhost" in any ASCII letter case. An IPv6 address may be written
// in square brackets, as in a URL or a Host header.
bool is_loopback_host(std::string_view host);

}  // namespace zv::platform
