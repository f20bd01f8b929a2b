/*
 * Gives each kind of parse failure a fixed English phrase for messages.
 */
#include "transform/url/url_error.h"

namespace zv::transform::url {

// The views point to string literals, so they outlive the UrlError they came from.
std::string_view UrlError::text() const {
  // Without a default label, compilers can warn when a new kind has no phrase; the return below
  // the switch covers values outside the enumerators.
  switch (kind) {
    case UrlError::kMissingScheme:
      return "relative URL without a base";
    case UrlError::kHostMissing:
      return "empty host";
    case UrlError::kPortOutOfRange:
      return "port out of range";
    case UrlError::kPortInvalid:
      return "invalid port number";
    case UrlError::kHostInvalidCodePoint:
      return "invalid code point in host";
    case UrlError::kDomainInvalidCodePoint:
      return "invalid code point in domain";
    case UrlError::kDomainToAscii:
      return "invalid international domain name";
    case UrlError::kIpv4Invalid:
      return "invalid IPv4 address";
    case UrlError::kIpv6Unclosed:
      return "unclosed IPv6 address";
    case UrlError::kIpv6Invalid:
      return "invalid IPv6 address";
  }
  return "invalid URL";
}

}  // namespace zv::transform::url
