// ExtensionCorsScope: pages of the browser extensions with "moz-extension://" origins (which the
// CORS layer admits as a family) may only create buckets whose id begins with "zv-watcher-web-",
// send heartbeats to them and read the server info, unless a `cors_regex` pattern admits their
// origin. Other requests from them are rerouted to "/extension_cors_fairing" (403) and lose their
// CORS permission headers, so a blocked preflight gets none either.
#pragma once

#include <re2/set.h>

#include <memory>
#include <string_view>
#include <vector>

#include "http/http_server.h"

namespace zv::server::endpoints {

class ExtensionCorsScope : public http::Hook {
 public:
  // `cors_regex` must already be valid (the CORS layer has refused invalid patterns).
  explicit ExtensionCorsScope(const std::vector<std::string>& cors_regex);
  std::string_view name() const override { return "ExtensionCorsScope"; }
  void on_ignite(http::Router& router) override;
  void on_request(http::Request& request) override;
  void on_response(const http::Request& request, http::Response& response) override;

  bool is_blocked_extension_request(const http::Request& request) const;

 private:
  std::unique_ptr<re2::RE2::Set> patterns_;
};

}  // namespace zv::server::endpoints
