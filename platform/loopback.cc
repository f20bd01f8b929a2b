/*
 * Decides whether a text is an IP address or means this machine, by parsing it with inet_pton and
 * without any name lookup.
 */
#include "platform/loopback.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "platform/ascii_case.h"

namespace zv::platform {
namespace {

bool parses_as(int family, std::string_view text, void* out) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string copy(text);
  return ::inet_pton(family, copy.c_str(), out) == 1;
}

}  // namespace

bool is_ip_address(std::string_view text) {
  in_addr v4{};
  return parses_as(AF_INET, text, &v4) || is_ipv6_address(text);
}

bool is_ipv6_address(std::string_view text) {
  in6_addr v6{};
  return parses_as(AF_INET6, text, &v6);
}

bool is_loopback_address(std::string_view text) {
  in_addr v4{};
  if (parses_as(AF_INET, text, &v4)) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (parses_as(AF_INET6, text, &v6)) {
    static const in6_addr kLoopback = IN6ADDR_LOOPBACK_INIT;
    return std::memcmp(&v6, &kLoopback, sizeof(v6)) == 0;
  }
  return false;
}

bool is_loopback_host(std::string_view host) {
  if (ascii_iequals(host, "localhost")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    std::string_view inner = host.substr(1, host.size() - 2);
    return is_ipv6_address(inner) && is_loopback_address(inner);
  }
  return is_loopback_address(host);
}

}  // namespace zv::platform
