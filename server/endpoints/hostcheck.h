// HostCheck: while the server listens on a loopback address, a request whose Host header names
// anything but the loopback host ("127.0.0.1", "localhost", or the listen address itself) is
// rerouted to "/checkheader_fairing" (400). This keeps web pages that resolve their own names to
// the loopback address (DNS rebinding) from reaching the API. Off for any other listen address,
// with a warning at launch.
#pragma once

#include <string>
#include <string_view>

#include "http/http_server.h"

namespace zv::server::endpoints {

class HostCheck : public http::Hook {
 public:
  // `listen_address` is the configured address; the check is on when it is a loopback address
  // (platform/loopback.h).
  explicit HostCheck(std::string listen_address);
  std::string_view name() const override { return "HostCheck"; }
  void on_ignite(http::Router& router) override;
  void on_request(http::Request& request) override;

  bool enabled() const { return enabled_; }
  // Whether a Host header value passes.
  bool allows(std::string_view host_header) const;

 private:
  bool enabled_;
  std::string own_host_;  // the listen address as a Host names it ("[::1]" for IPv6)
};

}  // namespace zv::server::endpoints
