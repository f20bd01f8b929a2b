/*
 * Decides which web origins may call the server and writes the matching CORS headers. At start-up
 * cors_options turns the configuration into normalised exact origins and compiled patterns, or an
 * error. For each request, on_request judges the Origin header and records the verdict in
 * request.cors, which on_response later reads to add headers. A refused request is rewritten to
 * the error route that on_ignite mounts, so on_request must run before a route is chosen.
 */
#include "server/endpoints/cors.h"

#include <algorithm>
#include <charconv>

#include "platform/ascii_case.h"
#include "platform/log.h"

namespace zv::server::endpoints {
namespace {

auto log() { return platform::logger("zv_server::endpoints::cors"); }

// A letter followed by letters, digits, '+', '-' or '.'. The test for empty text comes first
// because s[0] is read next.
bool is_scheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  });
}

// Expects a lower-case scheme. The -1 also tells parse_origin that the scheme is not one it splits
// into host and port.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

}  // namespace

// Checks only the characters HTTP allows in a method name, not whether the method is known: "FOO"
// passes, while "GE T" and empty text fail.
bool is_method_token(std::string_view text) {
  if (text.empty()) return false;
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kSpecials.find(c) != std::string_view::npos;
  });
}

std::optional<ParsedOrigin> parse_origin(std::string_view origin) {
  // What a browser sends for an opaque origin (a sandboxed frame, a local file): well-formed, of
  // no scheme-host-port kind.
  if (origin == "null") return ParsedOrigin{false, std::string(origin)};
  size_t colon = origin.find(':');
  if (colon == std::string_view::npos || !is_scheme(origin.substr(0, colon))) return std::nullopt;
  std::string scheme = platform::ascii_lower(origin.substr(0, colon));
  if (default_port(scheme) < 0) return ParsedOrigin{false, std::string(origin)};
  std::string_view rest = origin.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = rest;
  std::string_view port;
  // An IPv6 host contains colons itself, so its port is sought only after the bracket:
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (rest.starts_with("[")) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (size_t c = rest.rfind(':'); c != std::string_view::npos) {
    host = rest.substr(0, c);
    port = rest.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  for (char ch : host) {
    if (ch == ' ' || ch == '\t' || static_cast<unsigned char>(ch) < 0x20) return std::nullopt;
  }
  std::string text = scheme + "://" + platform::ascii_lower(host);
  if (!port.empty()) {
    int value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535) {
      return std::nullopt;
    }
    if (value != default_port(scheme)) text += ":" + std::to_string(value);
  }
  return ParsedOrigin{true, text};
}

// Three answers: nullopt for a malformed origin, which on_request turns into 400, false for one
// not allowed, which becomes 403, and true.
std::optional<bool> CorsSettings::admits(std::string_view origin) const {
  auto parsed = parse_origin(origin);
  if (!parsed) return std::nullopt;
  if (parsed->tuple &&
      std::find(exact_origins.begin(), exact_origins.end(), parsed->text) != exact_origins.end()) {
    return true;
  }
  // PartialMatch finds a pattern anywhere in the text, which is why the built-in patterns begin
  // with ^.
  for (const auto& re : patterns) {
    if (re2::RE2::PartialMatch(parsed->text, *re)) return true;
  }
  return false;
}

bool CorsSettings::allows_method(std::string_view method) const {
  return std::find(allowed_methods.begin(), allowed_methods.end(), method) != allowed_methods.end();
}

std::expected<CorsSettings, ServerError> cors_options(const ZVConfig& config) {
  CorsSettings s;
  std::vector<std::string> exact = {"http://127.0.0.1:" + std::to_string(config.port),
                                    "http://localhost:" + std::to_string(config.port)};
  exact.insert(exact.end(), config.cors.begin(), config.cors.end());
  if (config.testing) {
    exact.push_back("http://127.0.0.1:27180");
    exact.push_back("http://localhost:27180");
  }
  s.pattern_origins = {"^" + std::string(kExtensionOrigin), "^moz-extension://.*"};
  s.pattern_origins.insert(s.pattern_origins.end(), config.cors_regex.begin(),
                           config.cors_regex.end());
  if (config.testing) s.pattern_origins.push_back("^chrome-extension://.*");
  s.allowed_methods = {"GET", "POST", "DELETE"};

  // Configured origins go through the same parser as incoming ones, so both sides compare in one
  // form. "null" and extension schemes are no tuples and stop the set-up here; they can only be
  // admitted by a pattern.
  for (const std::string& origin : exact) {
    auto parsed = parse_origin(origin);
    if (!parsed || !parsed->tuple) {
      return std::unexpected("Failed to set up CORS: the origin '" + origin +
                             "' is not a valid origin with scheme, host and optional port");
    }
    s.exact_origins.push_back(parsed->text);
  }
  re2::RE2::Options options;
  // Silences RE2's own logging, as the error text is returned to the caller below.
  options.set_log_errors(false);
  for (const std::string& pattern : s.pattern_origins) {
    // RE2 objects cannot be copied; holding them by shared pointer keeps CorsSettings copyable.
    auto re = std::make_shared<const re2::RE2>(pattern, options);
    if (!re->ok()) {
      return std::unexpected("Failed to set up CORS: the pattern '" + pattern +
                             "' does not compile: " + re->error());
    }
    s.patterns.push_back(std::move(re));
  }
  return s;
}

void CorsLayer::on_ignite(http::Router& router) {
  http::Route error_route{
      .name = "cors_error",
      .method = "GET",
      .path = "/<status>",
      .handler = [](http::Request&, const http::PathParams& params) -> http::Outcome {
        int status = 0;
        const std::string& text = params.get("status");
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), status);
        // Only a complete number from 100 to 599 is answered as a status; "40x" or "99" is
        // forwarded with 422.
        if (ec != std::errc() || end != text.data() + text.size() || status < 100 || status > 599) {
          return http::Forward{422, "status is not a number"};
        }
        return http::empty_response(status);
      }};
  (void)router.mount("/cors", {std::move(error_route)});
}

// The method becomes GET because the error route is mounted for GET only. Clearing cors keeps
// on_response from adding permission headers, and the reason goes to the log, not to the client.
void CorsLayer::refuse(http::Request& request, int status, const std::string& reason) const {
  log()->error("CORS Error: {}", reason);
  request.cors = {};
  request.method = "GET";
  request.set_uri("/cors/" + std::to_string(status));
}

void CorsLayer::on_request(http::Request& request) {
  request.cors = {};
  auto origin = request.header("Origin");
  if (!origin) return;
  auto admitted = settings_->admits(*origin);
  if (!admitted) return refuse(request, 400, "The request header `Origin` is malformed");
  if (!*admitted) return refuse(request, 403, "Origin '" + *origin + "' is not allowed");
  // An OPTIONS request with an admitted origin is taken as a preflight, so it must name the method
  // it asks for; that method is checked, not OPTIONS itself.
  if (request.method == "OPTIONS") {
    auto method = request.header("Access-Control-Request-Method");
    if (!method || !is_method_token(*method)) {
      return refuse(request, 400, "The preflight request has no valid requested method");
    }
    if (!settings_->allows_method(*method)) {
      return refuse(request, 403, "Method '" + *method + "' is not allowed");
    }
    request.cors.preflight = true;
    request.cors.request_headers = request.header("Access-Control-Request-Headers").value_or("");
  } else if (!settings_->allows_method(request.method)) {
    return refuse(request, 403, "Method '" + request.method + "' is not allowed");
  }
  // Set last, after every check has passed, since on_response grants the headers on this flag
  // alone.
  request.cors.admitted = true;
  request.cors.origin = *origin;
}

void CorsLayer::on_response(const http::Request& request, http::Response& response) {
  if (!request.cors.admitted) return;
  response.set_header("Access-Control-Allow-Origin", request.cors.origin);
  // The answer differs by origin, so caches must not reuse it for another one.
  response.set_header("Vary", "Origin");
  if (request.cors.preflight) {
    // Fixed text that must be kept in step with allowed_methods in cors_options.
    response.set_header("Access-Control-Allow-Methods", "DELETE, GET, POST");
    if (!request.cors.request_headers.empty()) {
      response.set_header("Access-Control-Allow-Headers", request.cors.request_headers);
    }
  }
}

// Gives preflights a route to end in. An OPTIONS request without an Origin header gets the same
// empty 200, but no permission headers.
http::Route catch_all_options_route(std::shared_ptr<const CorsSettings> settings) {
  http::Route route{
      .name = "catch_all_options_route",
      .method = "OPTIONS",
      .path = "/<catch_all_options_route..>",
      .rank = 1000000,
      .handler = [settings](http::Request&, const http::PathParams&) -> http::Outcome {
        // The permission headers of an admitted preflight come from the CORS layer's response step.
        return http::empty_response(200);
      }};
  return route;
}

}  // namespace zv::server::endpoints
