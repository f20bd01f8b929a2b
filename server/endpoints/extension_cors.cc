#include "server/endpoints/extension_cors.h"

#include "datastore/datastore_error.h"
#include "platform/ascii_case.h"
#include "platform/log.h"
#include "server/endpoints/cors.h"
#include "server/endpoints/error_answers.h"

namespace zv::server::endpoints {
namespace {

auto log() { return platform::logger("zv_server::endpoints::extension_cors"); }

constexpr std::string_view kDenialPath = "/extension_cors_fairing";
constexpr std::string_view kWatcherPrefix = "zv-watcher-web-";

bool is_watcher_bucket(const std::string& id) {
  return id.size() >= kWatcherPrefix.size() && id.starts_with(kWatcherPrefix);
}

}  // namespace

// `patterns_` stays null when there are no patterns or they do not compile, and then no extension
// origin is exempted.
ExtensionCorsScope::ExtensionCorsScope(const std::vector<std::string>& cors_regex) {
  if (cors_regex.empty()) return;
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto set = std::make_unique<re2::RE2::Set>(options, re2::RE2::UNANCHORED);
  bool ok = true;
  // Add comes before `ok` in the condition, so a failed pattern does not keep the later ones from
  // being added.
  for (const std::string& pattern : cors_regex) ok = set->Add(pattern, nullptr) >= 0 && ok;
  if (ok && set->Compile()) patterns_ = std::move(set);
}

bool ExtensionCorsScope::is_blocked_extension_request(const http::Request& request) const {
  auto origin = request.header("Origin");
  if (!origin || origin->empty()) return false;
  if (!platform::ascii_istarts_with(*origin, "moz-extension://")) return false;
  if (patterns_ && patterns_->Match(*origin, nullptr)) return false;
  std::string method = request.method;
  // A preflight is judged by the method it announces: OPTIONS asking for POST gets the same
  // verdict as the POST itself. Without a valid announced method it is blocked.
  if (method == "OPTIONS") {
    auto requested = request.header("Access-Control-Request-Method");
    if (!requested || !is_method_token(*requested)) return true;
    method = *requested;
  }
  const auto& s = request.segments;
  // The size test comes first so that s[3] exists when it is read below.
  // "/api/0/buckets/zv-watcher-web-x/heartbeat" has five segments, creating that bucket four.
  bool api_buckets = s.size() >= 4 && s[0] == "api" && s[1] == "0" && s[2] == "buckets";
  if (method == "POST") {
    if (api_buckets && s.size() == 4 && is_watcher_bucket(s[3])) return false;
    if (api_buckets && s.size() == 5 && is_watcher_bucket(s[3]) && s[4] == "heartbeat") {
      return false;
    }
    return true;
  }
  if (method == "GET") {
    return !(s.size() == 3 && s[0] == "api" && s[1] == "0" && s[2] == "info");
  }
  return true;
}

void ExtensionCorsScope::on_ignite(http::Router& router) {
  http::Route denial{
      .method = "GET",
      .path = "/",
      .handler = [](http::Request&, const http::PathParams&) -> http::Outcome {
        return to_response(
            {403,
             "This endpoint is not available to browser extension origins. Add the origin to "
             "'cors_regex' in config.toml to allow it."});
      }};
  (void)router.mount(kDenialPath, {std::move(denial)});
}

void ExtensionCorsScope::on_request(http::Request& request) {
  // A blocked preflight still gets its normal answer; on_response removes the permission headers,
  // which is what makes the browser refuse the real request.
  if (request.method == "OPTIONS") return;
  if (!is_blocked_extension_request(request)) return;
  auto origin = request.header("Origin");
  log()->debug("Blocking extension origin {} from {}",
               origin ? "Some(" + datastore::debug_quote(*origin) + ")" : "None", request.uri);
  // The rerouted request is a GET for something other than the server info, so the predicate still
  // blocks it in on_response and the denial loses its permission headers too. The log line above
  // must come first, while the URI is the original one.
  request.method = "GET";
  request.set_uri(kDenialPath);
}

void ExtensionCorsScope::on_response(const http::Request& request, http::Response& response) {
  if (!is_blocked_extension_request(request)) return;
  for (const char* header : {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                             "Access-Control-Allow-Headers", "Access-Control-Allow-Credentials",
                             "Access-Control-Expose-Headers", "Access-Control-Max-Age"}) {
    response.remove_header(header);
  }
}

}  // namespace zv::server::endpoints
