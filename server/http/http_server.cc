#include "server/http/http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/log.h"

namespace zv::server::http {
namespace {

auto log() { return platform::logger("zv_server::http"); }

Request from_httplib(const httplib::Request& in) {
  Request out;
  out.method = in.method;
  out.set_uri(in.target.empty() ? in.path : in.target);
  for (const auto& [k, v] : in.headers) out.headers.emplace(k, v);
  out.body = in.body;
  out.remote_addr = in.remote_addr;
  return out;
}

void to_httplib(Response&& in, httplib::Response& out) {
  out.status = in.status;
  std::string content_type = in.header("Content-Type");
  for (auto& [k, v] : in.headers) {
    if (in.source && k == "Content-Type") continue;
    out.headers.emplace(k, v);
  }
  if (in.source) {
    std::shared_ptr<BodySource> source = std::move(in.source);
    size_t size = source->size();
    out.set_content_provider(
        size, content_type.empty() ? "application/octet-stream" : content_type,
        [source](size_t offset, size_t length, httplib::DataSink& sink) {
          char buffer[64 * 1024];
          size_t n = source->read(offset, buffer, std::min(length, sizeof(buffer)));
          if (n == 0) return false;
          return sink.write(buffer, n);
        },
        [source](bool) mutable { source.reset(); });
  } else {
    out.body = std::move(in.body);
  }
}

// Reads the body through the library's content reader, so that the parts of a multipart form
// keep the order in which the client sent them (the library's own map orders them by name).
// False when the body cannot be read; the library has then set the status (400 or 413).
bool read_body(const httplib::Request& in, const httplib::ContentReader& reader, Request& out) {
  if (in.is_multipart_form_data()) {
    return reader(
        [&out](const httplib::MultipartFormData& header) {
          out.parts.push_back({header.name, header.filename, header.content_type, {}});
          return true;
        },
        [&out](const char* data, size_t length) {
          if (out.parts.empty()) return false;
          out.parts.back().content.append(data, length);
          return true;
        });
  }
  return reader([&out](const char* data, size_t length) {
    out.body.append(data, length);
    return true;
  });
}

// Set while the router's answer to the request of this thread is written.
thread_local bool routed_here = false;

// The listening socket of the last bind, as seen by the socket-options callback.
thread_local int last_socket = -1;

// SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which a second server could
// bind the same port and take a share of the connections.
void socket_options(int sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  last_socket = sock;
}

// The library listens with a backlog of 5, so a burst of new connections overflows it and the
// dropped ones retry only after a second. Raise the backlog of the socket just bound.
void raise_listen_backlog(int sock, std::uint16_t port) {
  if (sock < 0) return;
  int accepting = 0;
  socklen_t len = sizeof(accepting);
  if (::getsockopt(sock, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0 || !accepting) return;
  sockaddr_storage addr{};
  socklen_t addr_len = sizeof(addr);
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0) return;
  std::uint16_t bound = 0;
  if (addr.ss_family == AF_INET) {
    bound = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    bound = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  }
  if (bound == port) ::listen(sock, SOMAXCONN);
}

}  // namespace

HttpServer::HttpServer(ServerSettings settings, Router router,
                       std::vector<std::unique_ptr<Hook>> hooks)
    : settings_(std::move(settings)), router_(std::move(router)), hooks_(std::move(hooks)) {
  server_ = std::make_unique<httplib::Server>();
  size_t threads = std::max<size_t>(settings_.threads, 32);
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(settings_.keep_alive_max);
  server_->set_keep_alive_timeout(settings_.keep_alive_seconds);
  server_->set_payload_max_length(settings_.payload_limit);
  server_->set_socket_options(socket_options);
  auto answer = [this](const httplib::Request& req, Request& request, httplib::Response& res) {
    routed_here = true;
    Response response = handle(request);
    if (settings_.debug_log) {
      log()->debug("{} {} => {}", req.method, req.target, response.status);
    }
    to_httplib(std::move(response), res);
  };
  auto handler = [answer](const httplib::Request& req, httplib::Response& res) {
    Request request = from_httplib(req);
    answer(req, request, res);
  };
  auto body_handler = [answer](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
    Request request = from_httplib(req);
    if (!read_body(req, reader, request)) {
      if (res.status == -1) res.status = 400;
      return;
    }
    answer(req, request, res);
  };
  // Every decoded path, line breaks included ("." would leave a path holding "%0A" to the
  // library's own bodiless 404, past the hooks and the router).
  const std::string any = "[\\s\\S]*";
  server_->Get(any, handler);
  // The library takes the plain handlers for requests that carry no body.
  server_->Post(any, body_handler);
  server_->Post(any, handler);
  server_->Put(any, body_handler);
  server_->Put(any, handler);
  server_->Patch(any, body_handler);
  server_->Patch(any, handler);
  server_->Delete(any, body_handler);
  server_->Delete(any, handler);
  server_->Options(any, handler);
  // The library's own refusals (a body over the limit, a head it cannot read) come without a
  // body: they get the framework's JSON answer. Answers of the router stay as they are.
  server_->set_error_handler(httplib::Server::HandlerWithResponse(
      [limit = settings_.payload_limit](const httplib::Request&, httplib::Response& res) {
        if (routed_here || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        Response answer = res.status == 413
                              ? default_error(413, "The body is larger than the limit of " +
                                                       std::to_string(limit) + " bytes")
                              : default_error(res.status);
        res.set_content(answer.body, "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Called once each answer is written, the library's own included.
  server_->set_logger(
      [](const httplib::Request&, const httplib::Response&) { routed_here = false; });
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.body = "500 Internal Server Error\n";
        res.set_header("Content-Type", "text/plain; charset=utf-8");
      });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::ignite() {
  std::call_once(ignited_, [this] {
    for (auto& hook : hooks_) hook->on_ignite(router_);
  });
}

std::expected<std::uint16_t, std::string> HttpServer::bind() {
  ignite();
  if (bound_) return port_;
  int port = 0;
  last_socket = -1;
  if (settings_.port == 0) {
    port = server_->bind_to_any_port(settings_.address);
    if (port <= 0) port = -1;
  } else {
    port = server_->bind_to_port(settings_.address, settings_.port) ? settings_.port : -1;
  }
  if (port < 0) {
    return std::unexpected("Failed to bind " + settings_.address + ":" +
                           std::to_string(settings_.port));
  }
  bound_ = true;
  port_ = static_cast<std::uint16_t>(port);
  raise_listen_backlog(last_socket, port_);
  return port_;
}

std::expected<void, std::string> HttpServer::serve() {
  if (!bound_) {
    auto bound = bind();
    if (!bound) return std::unexpected(bound.error());
  }
  {
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return {};
    serving_ = true;
  }
  bool listened = server_->listen_after_bind();
  served_ = true;
  if (!listened && !stopped_) {
    return std::unexpected("The server stopped listening on " + settings_.address + ":" +
                           std::to_string(port_));
  }
  return {};
}

void HttpServer::stop() {
  bool serving;
  {
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    serving = serving_;
  }
  if (!serving || !server_) return;
  // serve() may not have entered the accept loop yet; the library ignores a stop before that.
  for (int i = 0; i < 2000 && !server_->is_running() && !served_; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server_->stop();
}

Response HttpServer::handle(Request& request) const {
  for (const auto& hook : hooks_) hook->on_request(request);
  Response response = router_.dispatch(request);
  for (const auto& hook : hooks_) hook->on_response(request, response);
  return response;
}

}  // namespace zv::server::http
