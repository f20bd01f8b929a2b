// The REST server assembled: build_server turns the configuration and the server state into a
// server with its request hooks (CORS, ExtensionCorsScope, HostCheck, ApiKeyCheck, in that order),
// every route under "/", "/api/0/..." and the custom static folders under "/pages/<name>". Nothing
// is bound until the start-up launches it.
//
// Use from the start-up:
//   auto server = build_server(std::move(state), std::move(config));   // error: nothing served
//   auto port = (*server)->bind();       // optional: binds first, port 0 picks a free one
//   (*server)->launch();                 // blocks until stop()
//   (*server)->stop();                   // from any thread (a signal handler's thread, tray)
#pragma once

#include <spdlog/common.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "http/http_server.h"
#include "server/config.h"
#include "server/endpoints/cors.h"
#include "server/endpoints/state.h"
#include "server/server_error.h"

namespace zv::server::endpoints {

// The HTTP framework's settings made of the configuration.
struct FrameworkConfig {
  bool debug_profile = false;
  spdlog::level::level_enum log_level = spdlog::level::warn;
  std::string address;
  std::uint16_t port = 0;
  // Body limits in bytes by data type ("json", "data-form", "form", "file", "string", "bytes",
  // "msgpack").
  std::map<std::string, std::size_t> limits;
};

// Fails when `address` is no IPv4 or IPv6 address literal.
std::expected<FrameworkConfig, ServerError> framework_config(const ZVConfig& config);

class Server {
 public:
  Server(std::unique_ptr<http::HttpServer> http, std::shared_ptr<const ServerState> state,
         std::shared_ptr<const ZVConfig> config, std::shared_ptr<const CorsSettings> cors);

  // Ignites the hooks and binds the address and port; gives the bound port.
  std::expected<std::uint16_t, ServerError> bind();
  // Binds when needed, then serves until stop().
  std::expected<void, ServerError> launch();
  void stop();
  std::uint16_t port() const { return http_->port(); }

  const ServerState& state() const { return *state_; }
  const ZVConfig& config() const { return *config_; }
  const CorsSettings& cors() const { return *cors_; }
  http::HttpServer& http() { return *http_; }

 private:
  std::unique_ptr<http::HttpServer> http_;
  std::shared_ptr<const ServerState> state_;
  std::shared_ptr<const ZVConfig> config_;
  std::shared_ptr<const CorsSettings> cors_;
};

// The assembled, unlaunched server, or why it could not be built (a bad address, CORS settings
// the layer refuses, a bad custom static folder or name).
std::expected<std::unique_ptr<Server>, ServerError> build_server(ServerState state,
                                                                 ZVConfig config);

// The server_info route, mounted at "/api/0/info".
http::Route server_info_route(std::shared_ptr<const ServerState> state,
                              std::shared_ptr<const ZVConfig> config);

}  // namespace zv::server::endpoints
