// ApiKeyCheck: when a key is configured, every request under "/api/" except GET-or-any
// "/api/0/info" and OPTIONS must carry "Authorization: Bearer <key>"; others are rerouted to
// "/apikey_fairing" (401). The path is the router's own segment view, so every spelling of a path
// that the router sends to an API route is checked. The key is compared in constant time and
// never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/http_server.h"

namespace zv::server::endpoints {

// Compares every byte of two texts of equal length; different lengths are unequal at once.
bool constant_time_equals(std::string_view a, std::string_view b);

class ApiKeyCheck : public http::Hook {
 public:
  explicit ApiKeyCheck(std::optional<std::string> key) : key_(std::move(key)) {}
  std::string_view name() const override { return "ApiKeyCheck"; }
  void on_ignite(http::Router& router) override;
  void on_request(http::Request& request) override;

  // Whether an Authorization value carries the key.
  bool valid(std::string_view authorization) const;

 private:
  std::optional<std::string> key_;
};

}  // namespace zv::server::endpoints
