// A small HTTP/1.1 server for client tests: it listens on a loopback address and a free port,
// records every request it gets and answers each with what the test's handler returns. One
// connection at a time, kept open between requests; bodies by Content-Length only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::testing {

struct FakeRequest {
  std::string method;
  std::string target;                               // as sent: path and query
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The first value of header `name` (lower case), or "" when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

struct FakeResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;  // when set, sent as it is instead of the fields above
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;

  // Listens on `address` ("127.0.0.1", "127.0.0.2", "::1") at a free port.
  explicit FakeHttpServer(Handler handler, const std::string& address = "127.0.0.1");
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::vector<FakeRequest> requests() const;
  FakeRequest last_request() const;

 private:
  void serve();
  void serve_connection(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<FakeRequest> requests_;
  std::thread thread_;
};

// A JSON answer with status 200.
FakeResponse json_response(std::string body);

}  // namespace zv::testing
