// The host of a URL, parsed and written in its serialised form: "[...]" for IPv6, dotted decimal
// for IPv4, the lower-case ASCII (IDNA) form of a domain, and for non-special schemes an opaque
// host kept as written with controls and non-ASCII percent-encoded.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "transform/url/url_error.h"

namespace zv::transform::url {

// Parses the host text of an authority. `opaque` is true for non-special schemes, whose hosts
// are not domains. `input` may be empty only when `opaque` is true (the result is then empty).
std::expected<std::string, UrlError> parse_host(std::string_view input, bool opaque);

}  // namespace zv::transform::url
