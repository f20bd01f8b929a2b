// The HTTP server under the REST server. Connections are carried by a few I/O threads, each
// running its own event loop, so an idle or slow connection costs no thread. Every request goes
// through one handler of ours that runs the request hooks in attach order, dispatches through the
// route table and runs the response hooks in attach order. A hook never answers: it may rewrite
// the request (method and URI) so that the router sends it to a denial route. Short handlers run
// on the I/O thread that owns the connection; a route marked slow runs on a small pool of its own
// while its connection waits, so it never holds up the other connections of that thread.
//
// Limits, each refused with its status and a JSON {"message": ...} body, after which the
// connection closes: a request head within head_seconds and head_limit bytes (408; 414 when the
// request line alone is longer, else 431), a body within its route's limit whatever its framing
// (413 as soon as the limit is passed) and at a minimum rate (408). A body is framed by
// Content-Length or by Transfer-Encoding "chunked" alone; any other Transfer-Encoding, and any
// in an HTTP/1.0 request, is refused the same way before the body is read (400, or 501 for a
// coding before chunked), so that no request hidden in such a body runs. Idle keep-alive
// connections close after keep_alive_seconds; pipelined requests are answered in order; a client
// that closes its end after a request still gets the answer, except that a slow route whose
// client closes while it waits is dropped (its work may stop early, see Request::gone).
//
// A target in absolute form that names this server (http, a loopback host or the listen address,
// its port) is served as its path and query, its authority standing for the Host field. Answers
// from 200 to 499 carry a Date field; an HTTP/1.0 client is never sent "100 Continue".
//
// Life: construct with settings, router and hooks; bind() runs each hook's ignite step (which may
// mount routes) and binds the socket; serve() blocks until stop(), which any thread may call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_error.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

namespace zv::http {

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
  std::uint16_t port = 0;  // 0: any free port
  // The largest body of a request whose route reads no body format.
  size_t payload_limit = 0;
  // The largest body a route of each format reads; payload_limit for a format not listed.
  std::map<BodyFormat, size_t> body_limits;
  size_t io_threads = 0;       // threads that carry the connections; 0: by the count of cores
  size_t pool_threads = 4;     // threads for slow routes
  int keep_alive_seconds = 5;  // idle connections close after this
  size_t keep_alive_max = 100000;
  size_t head_limit = 64 * 1024;  // request line and header fields
  int head_seconds = 10;
  // A body must arrive at this many bytes a second or faster, once body_grace_seconds have gone.
  size_t min_body_rate = 1024;
  int body_grace_seconds = 10;
  int write_seconds = 60;  // a write of an answer that makes no progress this long ends it
  bool debug_log = false;  // log every request at debug level
};

class HttpServer {
 public:
  HttpServer(ServerSettings settings, Router router, std::vector<std::unique_ptr<Hook>> hooks);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Ignites the hooks (once) and binds the listening socket; gives the bound port.
  std::expected<std::uint16_t, HttpError> bind();
  // Serves until stop(); binds first when bind() was not called.
  std::expected<void, HttpError> serve();
  // Ends serve(); safe from any thread, also before serve() starts.
  void stop();

  std::uint16_t port() const { return port_; }
  const ServerSettings& settings() const { return settings_; }

 private:
  // Runs each hook's ignite step, once.
  void ignite();

  ServerSettings settings_;
  Router router_;
  std::vector<std::unique_ptr<Hook>> hooks_;
  struct Engine;
  std::unique_ptr<Engine> engine_;
  std::once_flag ignited_;
  std::mutex stop_mutex_;
  std::atomic<bool> stopped_{false};
  bool serving_ = false;
  bool bound_ = false;
  std::uint16_t port_ = 0;
};

}  // namespace zv::http
