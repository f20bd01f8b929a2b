/*
 * Turns a configuration and a server state into a ready but unbound HTTP server. build_server
 * checks the settings, builds the request hooks, mounts the route groups and the custom static
 * folders, and hands everything to the transport; the first error ends the build and nothing is
 * returned. State, configuration and CORS settings become shared constants held by both the routes
 * and the Server. Server itself only forwards bind, launch and stop to the transport and
 * translates its errors.
 */
#include "server/endpoints/rest_server.h"

#include <algorithm>
#include <filesystem>

#include "models/info.h"
#include "models/json_forms.h"
#include "platform/hostname.h"
#include "platform/log.h"
#include "platform/loopback.h"
#include "server/endpoints/apikey.h"
#include "server/endpoints/assets.h"
#include "server/endpoints/bucket_routes.h"
#include "server/endpoints/export_routes.h"
#include "server/endpoints/extension_cors.h"
#include "server/endpoints/hostcheck.h"
#include "server/endpoints/import_routes.h"
#include "server/endpoints/query_routes.h"
#include "server/endpoints/settings_routes.h"
#include "server/profile.h"
#include "server/version.h"

namespace zv::server::endpoints {
namespace {

auto log() { return platform::logger("zv_server::endpoints"); }

constexpr size_t kUnreadBodyLimit = 64 * 1024;

// Accepts a single path segment made of ASCII letters, digits and "-", "_", "." or "~", so nothing
// in it needs escaping in a URL. "my.site" passes; "a/b" fails on the slash, and "." and ".." are
// refused because URL paths give them a meaning of their own.
bool is_valid_static_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.' || c == '~';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::expected<FrameworkConfig, ServerError> framework_config(const ZVConfig& config) {
  if (!platform::is_ip_address(config.address)) {
    return std::unexpected("The address '" + config.address + "' is not an IP address");
  }
  FrameworkConfig f;
  f.debug_profile = config.testing;
  // Outside testing the framework reports its errors and warnings only.
  f.log_level = config.testing ? spdlog::level::debug : spdlog::level::warn;
  f.address = config.address;
  f.port = config.port;
  // build_server reads "json" and "data-form" with at(), which throws on a missing key, so these
  // two entries must stay.
  f.limits = {{"json", 1'000'000'000}, {"data-form", 1'000'000'000}, {"form", 32 * 1024},
              {"file", 1024 * 1024},   {"string", 8 * 1024},         {"bytes", 8 * 1024},
              {"msgpack", 1024 * 1024}};
  return f;
}

// The Server is the sole owner of the transport but shares the other three with the routes and
// hooks, so they live until the last holder is gone.
Server::Server(std::unique_ptr<http::HttpServer> http, std::shared_ptr<const ServerState> state,
               std::shared_ptr<const ZVConfig> config, std::shared_ptr<const CorsSettings> cors)
    : http_(std::move(http)),
      state_(std::move(state)),
      config_(std::move(config)),
      cors_(std::move(cors)) {}

namespace {

// The transport's failure, told as the server's.
ServerError as_server_error(const http::HttpError& error) { return ServerError(error.text()); }

}  // namespace

std::expected<std::uint16_t, ServerError> Server::bind() {
  auto bound = http_->bind();
  if (!bound) return std::unexpected(as_server_error(bound.error()));
  return *bound;
}

std::expected<void, ServerError> Server::launch() {
  if (auto served = http_->serve(); !served)
    return std::unexpected(as_server_error(served.error()));
  return {};
}

void Server::stop() { http_->stop(); }

http::Route server_info_route(std::shared_ptr<const ServerState> state,
                              std::shared_ptr<const ZVConfig> config) {
  // The handler captures both pointers by value, which keeps state and configuration alive for as
  // long as the route exists.
  http::Route route{
      .name = "server_info",
      .method = "GET",
      .path = "/",
      .handler = [state, config](http::Request&, const http::PathParams&) -> http::Outcome {
        // The host name is looked up on each request, so a lookup that fails gives that request a
        // 500 and leaves later ones free to succeed.
        auto hostname = platform::machine_hostname();
        if (!hostname) {
          log()->error("{}", hostname.error().text());
          return http::default_error(500);
        }
        models::Info info;
        info.hostname = *hostname;
        info.version = server_version();
        info.testing = config->testing;
        info.profile = get_profile();
        info.device_id = state->device_id;
        return http::json_response(models::info_to_json(info));
      }};
  return route;
}

// The order of steps matters because both parameters are consumed on the way: whatever is needed
// from config as a plain value must be read before it is moved into shared_config.
std::expected<std::unique_ptr<Server>, ServerError> build_server(ServerState state,
                                                                 ZVConfig config) {
  log()->info("Starting zv-server-core at {}:{}", config.address, config.port);
  auto cors = cors_options(config);
  if (!cors) return std::unexpected(cors.error());
  auto cors_settings = std::make_shared<const CorsSettings>(std::move(*cors));
  auto scope = std::make_unique<ExtensionCorsScope>(config.cors_regex);
  auto host_check = std::make_unique<HostCheck>(config.address);
  std::optional<std::string> key = config.auth.api_key;
  if (key && key->empty()) {
    platform::logger("zv_server::endpoints::apikey")
        ->warn(
            "api_key is set to an empty string — authentication is disabled. Set a non-empty key "
            "to enable auth.");
    key.reset();
  }
  if (!key && !platform::is_loopback_address(config.address)) {
    log()->warn(
        "The server listens on {} beyond this machine and no api_key is set: anyone who can reach "
        "that address can read and change all data. Set 'api_key' in the [auth] table of "
        "config.toml.",
        config.address);
  }
  // A copy, since the folders are mounted only after config has been moved away.
  auto custom_static = config.custom_static;
  auto framework = framework_config(config);
  if (!framework) return std::unexpected(framework.error());
  // The HTTP layer's own messages: every request in testing, errors and warnings otherwise. The
  // program's own level for the target still holds: the framework only ever narrows it.
  auto http_log = platform::logger("zv_server::http");
  // spdlog levels rise with severity, so the larger one writes less. A logger at info with a
  // framework at warn goes to warn; a logger at error with a framework at debug stays at error.
  http_log->set_level(std::max(http_log->level(), framework->log_level));

  // The order of insertion is the order promised in the header. The key is moved in last, after
  // the loopback check above has used it.
  std::vector<std::unique_ptr<http::Hook>> hooks;
  hooks.push_back(std::make_unique<CorsLayer>(cors_settings));
  hooks.push_back(std::move(scope));
  hooks.push_back(std::move(host_check));
  hooks.push_back(std::make_unique<ApiKeyCheck>(std::move(key)));

  auto shared_state = std::make_shared<const ServerState>(std::move(state));
  auto shared_config = std::make_shared<const ZVConfig>(std::move(config));

  http::Router router;
  struct Mount {
    const char* base;
    std::vector<http::Route> routes;
  };
  // The groups are collected before mounting because router.mount takes the routes away; the slow
  // mark has to be set while they are still here.
  std::vector<Mount> mounts;
  mounts.push_back({"/", dashboard_routes(shared_state)});
  mounts.push_back({"/api/0/info", {server_info_route(shared_state, shared_config)}});
  mounts.push_back({"/api/0/buckets", bucket_routes(shared_state)});
  mounts.push_back({"/api/0/query", query_routes(shared_state)});
  mounts.push_back({"/api/0/import", import_routes(shared_state)});
  mounts.push_back({"/api/0/export", export_routes(shared_state)});
  mounts.push_back({"/api/0/settings", settings_routes(shared_state)});
  mounts.push_back({"/", {catch_all_options_route(cors_settings)}});
  // Queries, exports and imports can take long: they run away from the connections' threads.
  for (Mount& m : mounts) {
    for (http::Route& route : m.routes) {
      // Routes are picked by name, so renaming one of them silently drops its mark. The prefix
      // test covers each route whose name begins with "bucket_import".
      route.slow = route.name == "query" || route.name == "buckets_export" ||
                   route.name == "bucket_export" || route.name.starts_with("bucket_import");
    }
  }
  for (Mount& m : mounts) {
    auto mounted = router.mount(m.base, std::move(m.routes));
    if (!mounted) return std::unexpected(as_server_error(mounted.error()));
  }
  for (const auto& [name, folder] : custom_static) {
    log()->info("Serving /pages/{} custom static directory from {}", name, folder);
    std::error_code ec;
    // The overload with an error code does not throw: a folder that is missing or cannot be
    // examined simply gives false and refuses the build. The check happens once, at build time.
    if (!std::filesystem::is_directory(folder, ec)) {
      return std::unexpected("The custom static folder '" + folder + "' is not a folder");
    }
    if (!is_valid_static_name(name)) {
      return std::unexpected("The custom static name '" + name + "' is not a valid mount point");
    }
    // These routes are added after the marking loop, so their slow flag stays as
    // static_folder_route left it.
    auto mounted = router.mount("/pages/" + name, {static_folder_route(folder)});
    if (!mounted) return std::unexpected(as_server_error(mounted.error()));
  }

  http::ServerSettings settings;
  settings.address = framework->address;
  settings.port = framework->port;
  // The multipart limit comes from the "data-form" entry; JSON and multipart are the only formats
  // given a limit of their own here.
  settings.body_limits = {{http::BodyFormat::kJson, framework->limits.at("json")},
                          {http::BodyFormat::kMultipart, framework->limits.at("data-form")}};
  // A request that no body-reading route takes may carry a small body, which nothing reads.
  settings.payload_limit = kUnreadBodyLimit;
  // Every request in testing; the log's own level per target decides whether it is written.
  settings.debug_log = framework->log_level <= spdlog::level::debug;
  auto http_server =
      std::make_unique<http::HttpServer>(std::move(settings), std::move(router), std::move(hooks));
  return std::make_unique<Server>(std::move(http_server), std::move(shared_state),
                                  std::move(shared_config), std::move(cors_settings));
}

}  // namespace zv::server::endpoints
