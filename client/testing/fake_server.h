// For tests: a server on 127.0.0.1 that gives every request the answer a test last set (status
// and JSON body) and tells what the last request was. Built on the test-support library's fake
// server; tests outside client/ that use it link zv_client_testing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "testing/fake_http_server.h"

namespace zv::client::test_support {

class FakeServer {
 public:
  FakeServer() : server_([this](const zv::testing::FakeRequest&) { return response(); }) {}

  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string last_body() const { return server_.last_request().body; }
  std::string last_path() const { return server_.last_request().target; }
  // The value of header `name` (lower case) in the last request, "" when absent.
  std::string last_header(const std::string& name) const {
    return server_.last_request().header(name);
  }
  uint16_t port() const { return server_.port(); }

 private:
  zv::testing::FakeResponse response() {
    std::lock_guard lock(mutex_);
    zv::testing::FakeResponse r = zv::testing::json_response(body_);
    r.status = status_;
    return r;
  }

  std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "null";
  zv::testing::FakeHttpServer server_;  // last, so it stops before the answer goes
};

}  // namespace zv::client::test_support
