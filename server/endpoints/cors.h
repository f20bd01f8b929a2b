// The CORS policy: which web origins may call the server from a browser. Exact origins are the
// dashboard's own ("http://127.0.0.1:<port>", "http://localhost:<port>"), the `cors` entries and,
// when testing, the development dashboard's; pattern origins are the product's browser extensions,
// the `cors_regex` entries and, when testing, every chrome extension. The built-in extension
// patterns are anchored at the start of the origin; user patterns stay as written and are searched
// anywhere in the origin's text.
//
// The CorsLayer hook is the first hook: a CORS request the settings do not admit is rerouted to
// "/cors/<status>" (403 for an origin, method or header not allowed, 400 for a malformed Origin or
// a preflight without a valid requested method); an admitted one gets Access-Control-Allow-Origin
// with its own origin and "Vary: Origin", a preflight also the allowed methods and the requested
// headers. Preflights are answered by the catch-all OPTIONS route.
#pragma once

#include <re2/re2.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_server.h"
#include "http/router.h"
#include "server/config.h"
#include "server/server_error.h"

namespace zv::server::endpoints {

// The product's own extension origin for the chrome family (51 characters).
inline constexpr std::string_view kExtensionOrigin =
    "chrome-extension://nglaklhklhcoonedhgnpgddginnjdadi";

// A scheme-host-port origin in normalized form (lower-case scheme and host, default port left
// out), or the raw text of any other (opaque) origin.
struct ParsedOrigin {
  bool tuple = false;
  std::string text;
};

// None for a malformed Origin (no scheme, or a special scheme without host); "null" is opaque.
std::optional<ParsedOrigin> parse_origin(std::string_view origin);

struct CorsSettings {
  std::vector<std::string> exact_origins;    // normalized
  std::vector<std::string> pattern_origins;  // as given to the layer
  std::vector<std::string> allowed_methods;  // GET, POST, DELETE
  std::vector<std::shared_ptr<const re2::RE2>> patterns;

  // Whether `origin` (an Origin header value) is admitted; none when it is malformed.
  std::optional<bool> admits(std::string_view origin) const;
  bool allows_method(std::string_view method) const;
};

// Builds and validates the settings; the error is "Failed to set up CORS" and the reason.
std::expected<CorsSettings, ServerError> cors_options(const ZVConfig& config);

class CorsLayer : public http::Hook {
 public:
  explicit CorsLayer(std::shared_ptr<const CorsSettings> settings)
      : settings_(std::move(settings)) {}
  std::string_view name() const override { return "CORS"; }
  void on_ignite(http::Router& router) override;
  void on_request(http::Request& request) override;
  void on_response(const http::Request& request, http::Response& response) override;

 private:
  void refuse(http::Request& request, int status, const std::string& reason) const;
  std::shared_ptr<const CorsSettings> settings_;
};

// The catch-all OPTIONS route at "/", lowest priority.
http::Route catch_all_options_route(std::shared_ptr<const CorsSettings> settings);

// True when `text` is an HTTP method name (a token).
bool is_method_token(std::string_view text);

}  // namespace zv::server::endpoints
