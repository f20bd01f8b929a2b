// Absolute URLs parsed the way browsers parse them (the WHATWG URL Standard), without a base URL:
// a relative reference such as "example.com/a" does not parse. The parser strips leading and
// trailing controls and spaces and every tab and newline, lower-cases the scheme, reads the
// authority of special schemes (http, https, ws, wss, ftp, file) with "\" as a second "/", turns
// hosts into their canonical form, resolves "." and ".." segments and percent-encodes each
// component with its own set. Non-special schemes keep an opaque host and, without "//", an opaque
// path. Ill-formed UTF-8 in the input is read as U+FFFD.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transform/url/url_error.h"

namespace zv::transform::url {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised; absent when the URL has no authority
  std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
  // The path: segments for hierarchical URLs, one text for URLs with an opaque path.
  std::vector<std::string> path_segments;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // Whether the scheme is one of the special schemes.
  bool special() const;

  // The path as it is written in the URL: the opaque path, else "/" before each segment.
  std::string path() const;
};

std::expected<Url, UrlError> parse_url(std::string_view input);

// Whether `scheme` (lower case) is http, https, ws, wss, ftp or file.
bool is_special_scheme(std::string_view scheme);

}  // namespace zv::transform::url
