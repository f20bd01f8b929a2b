/*
 * Turns host text into its serialised form by trying the kinds in a fixed order: bracketed IPv6,
 * then opaque text, then a domain, which may turn out to be an IPv4 address. Errors from the
 * address and domain helpers are passed on unchanged.
 */
#include "transform/url/host.h"

#include "platform/percent_encode.h"
#include "transform/url/idna.h"
#include "transform/url/ip_address.h"

namespace zv::transform::url {

using platform::EncodeSet;
using platform::percent_decode;
using platform::percent_encode;

namespace {

// "%" is not refused and is not encoded again, so "Ex%41mple.COM" comes out as it went in.
std::expected<std::string, UrlError> parse_opaque_host(std::string_view input) {
  for (char ch : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(ch))) {
      return std::unexpected(UrlError::kHostInvalidCodePoint);
    }
  }
  return percent_encode(input, EncodeSet::kC0Control);
}

}  // namespace

std::expected<std::string, UrlError> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected(UrlError::kIpv6Unclosed);
    std::expected<Ipv6Address, UrlError> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    std::string host = "[";
    host += serialize_ipv6(*address);
    host += ']';
    return host;
  }
  if (opaque) return parse_opaque_host(input);
  if (input.empty()) return std::unexpected(UrlError::kHostMissing);

  // Decoding precedes mapping, and mapping precedes the number test, since either can reveal an
  // address: "%30x7f.1" decodes to "0x7f.1" and ends as 127.0.0.1.
  std::expected<std::string, UrlError> ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  if (ends_in_number(*ascii)) {
    std::expected<std::uint32_t, UrlError> address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(address.error());
    return serialize_ipv4(*address);
  }
  return ascii;
}

}  // namespace zv::transform::url
