// Why a URL did not parse. Each value stands for one failure of the URL Standard's parser
// (validation errors that do not stop the parse are not reported).
#pragma once

#include <string_view>

namespace zv::transform::url {

struct UrlError {
  enum Kind {
    kMissingScheme,           // no scheme, and there is no base URL to resolve against
    kHostMissing,             // an authority without a host (special schemes, or after "@")
    kPortOutOfRange,          // a port above 65535
    kPortInvalid,             // a port with something else than digits
    kHostInvalidCodePoint,    // a forbidden code point in an opaque host
    kDomainInvalidCodePoint,  // a forbidden code point in a domain
    kDomainToAscii,           // IDNA processing rejected the domain, or it came out empty
    kIpv4Invalid,             // a host ending in a number that is no valid IPv4 address
    kIpv6Unclosed,            // "[" without a closing "]"
    kIpv6Invalid,             // a bracketed host that is no valid IPv6 address
  };
  Kind kind;

  // Implicit: a failure is made from its kind, as in std::unexpected(UrlError::kHostMissing).
  constexpr UrlError(Kind failure) : kind(failure) {}

  // A short English description.
  std::string_view text() const;

  friend bool operator==(UrlError, UrlError) = default;
};

}  // namespace zv::transform::url
