// The server's base URL and the pieces of request URLs built on it.
//
// The base URL is "http://HOST:PORT/" parsed as a browser parses it (host names lower-cased, the
// default port 80 left out). The host text is checked before it becomes part of a URL: it must be
// a host name or an IP address and nothing else, so the URL it gives has no user name, password,
// path other than "/", query or fragment, and its port is the given one.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "client/client_error.h"
#include "transform/url/url.h"

namespace zv::client {

struct BaseUrl {
  transform::url::Url url;
  std::string text;  // "http://HOST[:PORT]/", always ending in "/"
};

// The base URL of `host` and `port`, or a `kLocal` error with the URL parser's text ("empty host",
// "invalid port number") or the host check's.
std::expected<BaseUrl, ClientError> make_base_url(std::string_view host, uint16_t port);

// The structured debug form of a URL: Url { scheme: "http", cannot_be_a_base: false, username:
// "", password: None, host: Some(Ipv4(127.0.0.1)), port: Some(5600), path: "/", query: None,
// fragment: None }.
std::string url_debug_text(const transform::url::Url& url);

// `text` as one path segment: every byte but A-Z a-z 0-9 - . _ ~ becomes "%XX".
std::string encode_path_segment(std::string_view text);

}  // namespace zv::client
