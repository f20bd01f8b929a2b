/*
 * Runs a one-thread HTTP server whose answers come from a handler. The constructor opens the
 * socket and a stop pipe, then starts the thread, which accepts a connection and stays with it
 * until it ends before taking the next. Each request is parsed from a buffer, recorded under the
 * mutex and only then handed to the handler. Every wait also watches the stop pipe, so the
 * destructor can end the thread at any wait for input.
 */
#include "testing/fake_http_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

#include "platform/ascii_case.h"
#include "platform/files.h"
#include "platform/port.h"

namespace zv::testing {
namespace {

bool send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung
    // up into an error here instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string FakeRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeResponse json_response(std::string body) {
  FakeResponse r;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

FakeHttpServer::FakeHttpServer(Handler handler, const std::string& address)
    : handler_(std::move(handler)) {
  auto listening = platform::listen_on_ip(address, 0, 16);
  if (!listening) throw std::runtime_error("fake server cannot listen on " + address);
  auto stop = platform::make_pipe();
  if (!stop) {
    // A constructor that throws gets no destructor call, so the socket is closed by hand.
    platform::close_file(listening->fd);
    throw std::runtime_error("fake server cannot make its stop pipe");
  }
  listen_fd_ = listening->fd;
  port_ = listening->port;
  stop_pipe_[0] = stop->read_end;
  stop_pipe_[1] = stop->write_end;
  // Started last, since the thread uses the descriptors set above.
  thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
  (void)platform::write_all(stop_pipe_[1], "x");
  // The byte is never read, so the pipe stays readable and wakes both the accept loop and a wait
  // inside a connection. Joining comes before closing so that the thread never polls a closed
  // descriptor.
  thread_.join();
  platform::close_file(listen_fd_);
  platform::close_file(stop_pipe_[0]);
  platform::close_file(stop_pipe_[1]);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

FakeRequest FakeHttpServer::last_request() const {
  std::lock_guard lock(mutex_);
  return requests_.empty() ? FakeRequest{} : requests_.back();
}

void FakeHttpServer::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve_connection(fd);
    platform::close_file(fd);
  }
}

void FakeHttpServer::serve_connection(int fd) {
  std::string buffer;
  char chunk[65536];
  // Waits for more bytes and appends them; false means the client closed, an error occurred or the
  // server is stopping.
  auto fill = [&]() {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || fds[1].revents) return false;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  };
  while (true) {
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    FakeRequest request;
    std::string head = buffer.substr(0, head_end);
    // What follows the blank line stays in the buffer: the start of the body, or already the next
    // request.
    buffer.erase(0, head_end + 4);
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4 on.
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.find(' ', sp1 + 1);
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Without headers the head is the request line alone, and starting at its end skips the loop.
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers.emplace(platform::ascii_lower(line.substr(0, colon)), value);
      }
      pos = end + 2;
    }
    size_t length = 0;
    if (request.has_header("content-length")) length = std::stoul(request.header("content-length"));
    while (buffer.size() < length) {
      if (!fill()) return;
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    {
      // The lock covers only the recording, so the handler may itself call requests() and already
      // finds this request there.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    FakeResponse response = handler_(request);
    std::string out = response.raw;
    if (out.empty()) {
      out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
      for (const auto& [k, v] : response.headers) out += k + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
      out += response.body;
    }
    if (!send_all(fd, out)) return;
    if (!response.raw.empty()) return;  // a raw answer ends the connection
  }
}

}  // namespace zv::testing
