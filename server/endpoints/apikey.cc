/*
 * Guards the /api routes with a bearer key when one is configured. on_ignite mounts the 401 answer
 * at kDenialPath, and on_request hands failing requests to that same path.
 */
#include "server/endpoints/apikey.h"

#include "platform/log.h"
#include "server/endpoints/error_answers.h"

namespace zv::server::endpoints {
namespace {

auto log() { return platform::logger("zv_server::endpoints::apikey"); }

constexpr std::string_view kDenialPath = "/apikey_fairing";

}  // namespace

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered without an early exit, so the time does not show where the first
    // one lies.
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool ApiKeyCheck::valid(std::string_view authorization) const {
  if (!key_) return true;
  if (authorization.size() <= 6 || !authorization.starts_with("Bearer ")) return false;
  // Skips the seven characters of "Bearer ": "Bearer abc" compares "abc".
  return constant_time_equals(authorization.substr(7), *key_);
}

void ApiKeyCheck::on_ignite(http::Router& router) {
  if (!key_) {
    log()->debug("API key authentication is disabled");
    return;
  }
  mount_denial(router, kDenialPath, 401,
               "Missing or invalid API key. Set 'Authorization: Bearer <key>' header.");
}

void ApiKeyCheck::on_request(http::Request& request) {
  // Browsers send CORS preflight OPTIONS requests without credentials, so these must pass.
  if (!key_ || request.method == "OPTIONS") return;
  const auto& s = request.segments;
  if (s.empty() || s[0] != "api") return;
  // /api/0/info stays open without a key.
  if (s.size() == 3 && s[1] == "0" && s[2] == "info") return;
  auto authorization = request.header("Authorization");
  if (authorization && valid(*authorization)) return;
  log()->debug("API key check failed for {}", request.uri);
  deny(request, kDenialPath);
}

}  // namespace zv::server::endpoints
