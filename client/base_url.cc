/*
 * Builds the server's base URL from a host and a port, prints a URL in a structured debug form and
 * escapes path segments. The host is pasted into a URL, parsed, and the parts are then checked to
 * show that it brought in nothing but a host. The text kept is put together from the parsed parts,
 * so it carries the parser's spelling and not the caller's.
 */
#include "client/base_url.h"

#include <fmt/format.h>

#include "platform/text.h"
#include "transform/url/ip_address.h"

namespace zv::client {
namespace {

namespace url = transform::url;

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The byte must be unsigned, or the shift could give a negative index. 0x2F is split into 2 and F
// and gives "%2F".
void append_percent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

// Brackets are tested first and dropped from the output: "[::1]" gives Ipv6(::1). Whatever is
// neither bracketed nor a parsable IPv4 address is shown as a quoted domain.
std::string host_debug(const std::string& host) {
  if (host.starts_with('[') && host.ends_with(']')) {
    return fmt::format("Ipv6({})", host.substr(1, host.size() - 2));
  }
  if (url::ends_in_number(host) && url::parse_ipv4(host)) return fmt::format("Ipv4({})", host);
  return fmt::format("Domain({})", platform::debug_quote(host));
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", platform::debug_quote(*text)) : "None";
}

}  // namespace

std::expected<BaseUrl, ClientError> make_base_url(std::string_view host, uint16_t port) {
  std::string invalid =
      fmt::format("Invalid server host {}: give a host name or an IP address alone",
                  platform::debug_quote(host));
  if (host.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return std::unexpected(ClientError::local(std::move(invalid)));
  }
  auto parsed = url::parse_url(fmt::format("http://{}:{}", host, port));
  if (!parsed) return std::unexpected(ClientError::local(std::string(parsed.error().text())));
  const url::Url& u = *parsed;
  bool root_path = u.path_segments.size() == 1 && u.path_segments[0].empty();
  std::optional<uint16_t> expected_port;
  // The parser drops the default port of http, so for 80 the parsed port must be absent.
  if (port != 80) expected_port = port;
  if (!u.username.empty() || !u.password.empty() || !u.host || !root_path || u.opaque_path ||
      u.query || u.fragment || u.port != expected_port) {
    return std::unexpected(ClientError::local(std::move(invalid)));
  }
  BaseUrl out{u, "http://" + *u.host};
  if (u.port) out.text += fmt::format(":{}", *u.port);
  out.text += "/";
  return out;
}

std::string url_debug_text(const url::Url& u) {
  // An empty password is stored as an empty string, so it prints as None.
  std::optional<std::string> password;
  if (!u.password.empty()) password = u.password;
  return fmt::format(
      "Url {{ scheme: {}, cannot_be_a_base: {}, username: {}, password: {}, host: {}, port: {}, "
      "path: {}, query: {}, fragment: {} }}",
      platform::debug_quote(u.scheme), u.opaque_path ? "true" : "false",
      platform::debug_quote(u.username), optional_text(password),
      u.host ? fmt::format("Some({})", host_debug(*u.host)) : "None",
      u.port ? fmt::format("Some({})", *u.port) : "None", platform::debug_quote(u.path()),
      optional_text(u.query), optional_text(u.fragment));
}

std::string encode_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: C3 A9 gives
  // "%C3%A9".
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      append_percent(out, c);
    }
  }
  return out;
}

}  // namespace zv::client
