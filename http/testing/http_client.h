// A small blocking HTTP/1.1 client for tests and benchmarks that talk to a running server. Each
// request opens its own connection and closes it after the answer, unless keep-alive is switched
// on; then one connection is reused and opened again when the server has closed it. An answer is
// read whole (or handed to a receiver piece by piece); a result without an answer is false.
//
// Method names are those of HTTP (Get, Post, ...), as the route tests read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/request.h"

namespace zv::http::testing {

struct ClientResponse {
  int status = 0;
  http::Headers headers;
  std::string body;

  // The first value of a header, "" when absent.
  std::string get_header_value(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

// An answer, or nothing when none came (connection refused, closed, timed out). A result
// without an answer reads as status 0 with no headers and an empty body, so that a test which
// checks the status fails there instead of ending the test program.
class HttpResult {
 public:
  HttpResult() = default;
  explicit HttpResult(ClientResponse response) : response_(std::move(response)) {}
  explicit operator bool() const { return response_.has_value(); }
  const ClientResponse* operator->() const { return &**this; }
  const ClientResponse& operator*() const { return response_ ? *response_ : no_answer(); }

 private:
  static const ClientResponse& no_answer();
  std::optional<ClientResponse> response_;
};

// One part of a multipart form as the client sends it.
struct FormItem {
  std::string name;
  std::string content;
  std::string filename;
  std::string content_type;
};
using FormItems = std::vector<FormItem>;

// Receives the body piece by piece; false stops the download.
using BodyReceiver = std::function<bool(const char* data, size_t size)>;

class HttpClient {
 public:
  HttpClient(std::string host, std::uint16_t port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResult Get(const std::string& path, const http::Headers& headers = {});
  HttpResult Get(const std::string& path, const BodyReceiver& receiver);
  HttpResult Post(const std::string& path, const std::string& body,
                  const std::string& content_type);
  HttpResult Post(const std::string& path, const http::Headers& headers, const std::string& body,
                  const std::string& content_type);
  HttpResult Post(const std::string& path, const FormItems& items);
  HttpResult Put(const std::string& path, const std::string& body, const std::string& content_type);
  HttpResult Delete(const std::string& path, const http::Headers& headers = {});
  HttpResult Options(const std::string& path, const http::Headers& headers = {});

  // Any request. A Content-Type is sent when `content_type` is not empty; a Content-Length
  // whenever there is a body or the method is POST or PUT.
  HttpResult send(const std::string& method, const std::string& path, const http::Headers& headers,
                  const std::string& body, const std::string& content_type,
                  const BodyReceiver* receiver = nullptr);

  void set_keep_alive(bool on) { keep_alive_ = on; }
  void set_bearer_token_auth(const std::string& token) { bearer_ = token; }
  void set_read_timeout(std::chrono::milliseconds timeout) { read_timeout_ = timeout; }
  void set_read_timeout(int seconds) { read_timeout_ = std::chrono::seconds(seconds); }
  void set_connection_timeout(std::chrono::milliseconds timeout) { connect_timeout_ = timeout; }
  void set_connection_timeout(int seconds) { connect_timeout_ = std::chrono::seconds(seconds); }

 private:
  struct Connection;
  std::optional<ClientResponse> exchange(const std::string& request, bool head,
                                         const BodyReceiver* receiver, bool& sent_nothing);

  std::string host_;
  std::uint16_t port_;
  bool keep_alive_ = false;
  std::string bearer_;
  std::chrono::milliseconds read_timeout_ = std::chrono::seconds(30);
  std::chrono::milliseconds connect_timeout_ = std::chrono::seconds(5);
  std::unique_ptr<Connection> connection_;
};

}  // namespace zv::http::testing
