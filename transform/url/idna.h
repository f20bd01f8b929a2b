// Domain names of special-scheme URLs in their ASCII form: UTS #46 processing (non-transitional,
// bidi and joiner checks on, hyphen placement and DNS lengths not checked, the relaxed ASCII
// rules), then the check for code points no domain may hold.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "transform/url/url_error.h"

namespace zv::transform::url {

// `domain` is UTF-8 (ill-formed sequences count as U+FFFD, which IDNA rejects). The result is the
// lower-case ASCII form, never empty.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

// Whether `byte` may not appear in a host of a non-special URL (an opaque host).
bool is_forbidden_host_code_point(unsigned char byte);

// Whether `byte` may not appear in a domain: the forbidden host code points, C0 controls, "%"
// and DEL.
bool is_forbidden_domain_code_point(unsigned char byte);

}  // namespace zv::transform::url
