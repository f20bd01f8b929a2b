// The HTTP server under the REST server: cpp-httplib carries the connections, and every request
// goes through one handler of ours that runs the request hooks in attach order, dispatches through
// the route table and runs the response hooks in attach order. A hook never answers: it may
// rewrite the request (method and URI) so that the router sends it to a denial route.
//
// Life: construct with settings, router and hooks; bind() runs each hook's ignite step (which may
// mount routes) and binds the socket; serve() blocks until stop(), which any thread may call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/request.h"
#include "server/http/response.h"
#include "server/http/router.h"

namespace httplib {
class Server;
}

namespace zv::server::http {

class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::string_view name() const = 0;
  virtual void on_ignite(Router& /*router*/) {}
  virtual void on_request(Request& /*request*/) {}
  virtual void on_response(const Request& /*request*/, Response& /*response*/) {}
};

struct ServerSettings {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;      // 0: any free port
  size_t payload_limit = 0;    // the largest body any route reads
  size_t threads = 128;        // every keep-alive connection holds one while it is open
  int keep_alive_seconds = 2;  // idle connections close after this
  size_t keep_alive_max = 100000;
  bool debug_log = false;  // log every request at debug level
};

class HttpServer {
 public:
  HttpServer(ServerSettings settings, Router router, std::vector<std::unique_ptr<Hook>> hooks);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Ignites the hooks (once) and binds the listening socket; gives the bound port.
  std::expected<std::uint16_t, std::string> bind();
  // Serves until stop(); binds first when bind() was not called.
  std::expected<void, std::string> serve();
  // Ends serve(); safe from any thread, also before serve() starts.
  void stop();

  std::uint16_t port() const { return port_; }
  const ServerSettings& settings() const { return settings_; }

  // One request through hooks and router, as the connection handler runs it.
  Response handle(Request& request) const;

  // Ignites the hooks without binding (tests that drive handle() directly).
  void ignite();

 private:
  ServerSettings settings_;
  Router router_;
  std::vector<std::unique_ptr<Hook>> hooks_;
  std::unique_ptr<httplib::Server> server_;
  std::once_flag ignited_;
  std::mutex stop_mutex_;
  std::atomic<bool> stopped_{false};
  bool serving_ = false;
  std::atomic<bool> served_{false};
  bool bound_ = false;
  std::uint16_t port_ = 0;
};

}  // namespace zv::server::http
