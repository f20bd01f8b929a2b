// For tests: a server on 127.0.0.1 that gives every GET and POST the answer a test sets and
// records the last request. Tests that use it link cpp-httplib.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zv::client::test_support {

// A local server whose answer a test sets, recording the last request body.
class FakeServer {
 public:
  FakeServer() {
    auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      last_path_ = req.path;
      last_body_ = req.body;
      last_headers_ = req.headers;
      res.status = status_;
      res.set_content(body_, "application/json");
    };
    server_.Get(".*", answer);
    server_.Post(".*", answer);
    port_ = static_cast<uint16_t>(server_.bind_to_any_port("127.0.0.1"));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeServer() {
    server_.stop();
    thread_.join();
  }
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string last_body() {
    std::lock_guard lock(mutex_);
    return last_body_;
  }
  std::string last_path() {
    std::lock_guard lock(mutex_);
    return last_path_;
  }
  // The value of header `name` in the last request, "" when absent.
  std::string last_header(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = last_headers_.find(name);
    return it == last_headers_.end() ? std::string() : it->second;
  }
  uint16_t port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "null";
  std::string last_body_, last_path_;
  httplib::Headers last_headers_;
};

}  // namespace zv::client::test_support
