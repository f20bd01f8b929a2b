/*
 * The constructor settles from the configured address whether the check is on and which extra host
 * name passes. The launch hook mounts the 400 answer on the denial path, and the request hook
 * reroutes a request there when its Host is missing or refused, so both cases get the same answer.
 * With the check off, neither hook touches the router or the request.
 */
#include "server/endpoints/hostcheck.h"

#include "platform/log.h"
#include "platform/loopback.h"
#include "server/endpoints/error_answers.h"

namespace zv::server::endpoints {
namespace {

auto log() { return platform::logger("zv_server::endpoints::hostcheck"); }

constexpr std::string_view kDenialPath = "/checkheader_fairing";

}  // namespace

HostCheck::HostCheck(std::string listen_address)
    : enabled_(platform::is_loopback_address(listen_address)) {
  own_host_ =
      listen_address.find(':') != std::string::npos ? "[" + listen_address + "]" : listen_address;
}

bool HostCheck::allows(std::string_view value) const {
  std::string_view host;
  // An IPv6 host holds colons itself, so the port is looked for after the bracket: "[::1]:5600"
  // gives "[::1]", while "[::1]x" and an unclosed bracket are refused.
  if (value.starts_with("[")) {
    size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    host = value.substr(0, close + 1);
    std::string_view after = value.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
  } else {
    host = value.substr(0, value.find(':'));
  }
  // The comparison is exact and ignores the port: "localhost.evil.test" and "LOCALHOST" both fail.
  return host == "127.0.0.1" || host == "localhost" || host == own_host_;
}

void HostCheck::on_ignite(http::Router& router) {
  if (!enabled_) {
    log()->warn("Host header validation is turned off, this is a security risk");
    return;
  }
  mount_denial(router, kDenialPath, 400, "Host header is invalid");
}

void HostCheck::on_request(http::Request& request) {
  if (!enabled_) return;
  auto host = request.header("Host");
  if (!host) {
    log()->info("Missing 'Host' header, denying request");
  } else if (!allows(*host)) {
    log()->info("Host header '{}' not allowed, denying request", *host);
  } else {
    return;
  }
  deny(request, kDenialPath);
}

}  // namespace zv::server::endpoints
