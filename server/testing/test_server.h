// A REST server for route tests: a temporary event store, the server built from a configuration
// on a free loopback port and served on its own thread, and HTTP clients that talk to it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "datastore/datastore.h"
#include "http/request.h"
#include "http/response.h"
#include "http/testing/http_client.h"
#include "http/testing/raw_connection.h"
#include "platform/thread.h"
#include "server/config.h"
#include "server/endpoints/rest_server.h"
#include "server/testing/temp_dir.h"
#include "testing/free_port.h"

namespace zv::server::testing {

using zv::testing::free_loopback_port;
// The transport's test client, by the names the route tests use.
using http::testing::BodyReceiver;
using http::testing::ClientResponse;
using http::testing::FormItem;
using http::testing::FormItems;
using http::testing::HttpClient;
using http::testing::HttpResult;

struct TestServerOptions {
  std::function<void(ZVConfig&)> configure;
  std::optional<std::filesystem::path> asset_path;
  std::string device_id = "test-device";
};

class TestServer {
 public:
  explicit TestServer(TestServerOptions options = {}) {
    store_ = std::make_unique<datastore::Datastore>(
        datastore::new_datastore((tmp_.path() / "sqlite.db").string(), false).value());
    // A port found free may be taken by a parallel test before it is bound: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
      build_error_.clear();
      config_ = ZVConfig::defaults_for("default");
      config_.port = free_loopback_port();
      if (options.configure) options.configure(config_);
      endpoints::ServerState state{*store_, options.device_id, options.asset_path};
      auto built = endpoints::build_server(std::move(state), config_);
      if (!built) {
        build_error_ = built.error().text();
        return;
      }
      server_ = std::move(*built);
      auto bound = server_->bind();
      if (bound) {
        auto serving = platform::start_thread("zv_server", [this] { (void)server_->launch(); });
        if (serving) {
          thread_ = std::move(*serving);
          return;
        }
        server_->stop();
        build_error_ = serving.error().text();
      } else {
        build_error_ = bound.error().text();
      }
      server_.reset();
    }
  }

  ~TestServer() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    if (store_) (void)store_->close();
  }

  bool ok() const { return server_ != nullptr && build_error_.empty(); }
  const std::string& build_error() const { return build_error_; }
  std::uint16_t port() const { return server_->port(); }
  const ZVConfig& config() const { return config_; }
  const datastore::Datastore& store() const { return *store_; }
  const TempDir& tmp() const { return tmp_; }

  // A client on 127.0.0.1 and this server's port.
  std::unique_ptr<HttpClient> client() const {
    auto c = std::make_unique<HttpClient>(config_.address == "::1" ? "::1" : "127.0.0.1", port());
    c->set_connection_timeout(5);
    c->set_read_timeout(30);
    return c;
  }

  // One request on a connection of its own with exactly the header fields given (a body adds
  // only its Content-Length), for checks that a client library would not let through, such as a
  // missing Host. The answer as it came; status 0 when none came.
  http::Response handle(const std::string& method, const std::string& uri,
                        const http::Headers& headers = {}, const std::string& body = "") const {
    std::string request = method + " " + uri + " HTTP/1.1\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    http::Response response;
    response.status = 0;
    http::testing::RawConnection connection(port());
    if (!connection.send(request)) return response;
    auto answer = connection.read_answer(std::chrono::seconds(30), method == "HEAD");
    if (!answer) return response;
    response.status = answer->status;
    response.body = std::move(answer->body);
    // The header fields: every line after the status line, "Name: value".
    std::string_view head = answer->head;
    for (size_t line_end = head.find("\r\n"); line_end != std::string_view::npos;) {
      head.remove_prefix(line_end + 2);
      line_end = head.find("\r\n");
      std::string_view line = head.substr(0, line_end);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return response;
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

 private:
  TempDir tmp_;
  ZVConfig config_;
  std::unique_ptr<datastore::Datastore> store_;
  std::unique_ptr<endpoints::Server> server_;
  std::thread thread_;
  std::string build_error_;
};

}  // namespace zv::server::testing
