#include "server/http/http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
  // Parts in the order the form sent them is not kept by the library's map; by name, then order.
  for (const auto& [name, part] : in.files) {
    out.parts.push_back({part.name, part.filename, part.content_type, part.content});
  }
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

// The library listens with a backlog of 5, so a burst of new connections overflows it and the
// dropped ones retry only after a second. Find our listening socket and raise its backlog.
void raise_listen_backlog(std::uint16_t port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    int accepting = 0;
    socklen_t len = sizeof(accepting);
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0 ||
        !accepting) {
      continue;
    }
    sockaddr_storage addr{};
    socklen_t addr_len = sizeof(addr);
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0) {
      continue;
    }
    std::uint16_t bound = 0;
    if (addr.ss_family == AF_INET) {
      bound = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      bound = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    }
    if (bound == port) ::listen(static_cast<int>(fd), SOMAXCONN);
  }
  ::closedir(dir);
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
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Request request = from_httplib(req);
    Response response = handle(request);
    if (settings_.debug_log) {
      log()->debug("{} {} => {}", req.method, req.target, response.status);
    }
    to_httplib(std::move(response), res);
  };
  const std::string any = ".*";
  server_->Get(any, handler);
  server_->Post(any, handler);
  server_->Put(any, handler);
  server_->Patch(any, handler);
  server_->Delete(any, handler);
  server_->Options(any, handler);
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
  raise_listen_backlog(port_);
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
