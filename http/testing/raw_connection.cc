/*
 * Talks to the loopback server over a bare socket and cuts answers out of the byte stream. fill()
 * appends what one recv() brings to pending_; read_answer() parses from the front of pending_ and
 * erases just the answer it returns, so a pipelined answer waits there for the next call. The
 * reading loops work against a deadline fixed at entry, so a slow trickle cannot stretch the
 * timeout.
 */
#include "http/testing/raw_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/files.h"
#include "platform/port.h"
#include "platform/socket_options.h"

namespace zv::http::testing {
namespace {

// Cut to whole milliseconds and never below 0, because poll() takes a negative timeout as no
// limit. With 0 it still reports bytes that have already arrived.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The Content-Length of an answer head, 0 when absent.
size_t content_length(const std::string& head) {
  size_t at = platform::ascii_lower(head).find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the search text, CRLF and colon included; strtoull() skips the blank after
  // it and stops at the CR.
  return std::strtoull(head.c_str() + at + 17, nullptr, 10);
}

bool is_chunked(const std::string& head) {
  return platform::ascii_lower(head).find("\r\ntransfer-encoding: chunked\r\n") !=
         std::string::npos;
}

}  // namespace

// After a failed connect fd_ keeps -1, which ok() reports as false.
RawConnection::RawConnection(std::uint16_t port) {
  auto fd = platform::connect_to_loopback(port);
  if (!fd) return;
  (void)platform::set_socket_option(*fd, platform::SocketOption::kNoDelay, 1);
  fd_ = *fd;
}

RawConnection::~RawConnection() { close(); }

// pending_ moves along because its bytes have already left the socket. The -1 keeps the source's
// destructor from closing the descriptor now owned here.
RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)) {
  other.fd_ = -1;
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a broken connection an error instead of a SIGPIPE that would end the test
    // program. A call may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

long RawConnection::send_some(std::string_view bytes) {
  while (true) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

void RawConnection::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

bool RawConnection::readable(std::chrono::milliseconds timeout) {
  // Bytes already taken off the socket are invisible to poll(), so they are looked at first.
  if (!pending_.empty()) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

bool RawConnection::fill(std::chrono::steady_clock::time_point deadline) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
  char buffer[16 * 1024];
  ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<size_t>(n));
  return true;
}

std::optional<RawAnswer> RawConnection::read_answer(std::chrono::milliseconds timeout,
                                                    bool bodiless) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  RawAnswer answer;
  // The head keeps the CRLF of its last field, which is_chunked() needs for its match. In
  // "HTTP/1.1 200 OK" the status starts at offset 9.
  answer.head = pending_.substr(0, end + 2);
  if (answer.head.size() > 12) answer.status = std::atoi(answer.head.c_str() + 9);
  size_t start = end + 4;
  if (!bodiless && is_chunked(answer.head)) {
    // Size lines in hex, each chunk followed by a line end; a chunk of size 0 ends the body.
    while (true) {
      size_t line_end;
      while ((line_end = pending_.find("\r\n", start)) == std::string::npos) {
        if (!fill(deadline)) return std::nullopt;
      }
      size_t size = std::strtoull(pending_.c_str() + start, nullptr, 16);
      size_t data = line_end + 2;
      while (pending_.size() < data + size + 2) {
        if (!fill(deadline)) return std::nullopt;
      }
      if (pending_.compare(data + size, 2, "\r\n") != 0) return std::nullopt;
      // For "5\r\nhello\r\n" at offset s, line_end is s+1, data s+3 and the next size line starts
      // at s+10. Offsets are used because fill() may move the buffer of pending_.
      start = data + size + 2;
      if (size == 0) break;
      answer.body.append(pending_, data, size);
      ++answer.chunks;
    }
    pending_.erase(0, start);
    return answer;
  }
  size_t length = bodiless ? 0 : content_length(answer.head);
  while (pending_.size() < start + length) {
    if (!fill(deadline)) return std::nullopt;
  }
  answer.body = pending_.substr(start, length);
  pending_.erase(0, start + length);
  return answer;
}

std::optional<std::string> RawConnection::read_until_closed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return std::nullopt;
    char buffer[16 * 1024];
    ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    // A receive error such as a reset counts as closed too. Bytes left over from earlier reads
    // come first in the result.
    if (n <= 0) break;
    pending_.append(buffer, static_cast<size_t>(n));
  }
  return std::exchange(pending_, std::string());
}

bool RawConnection::closed_by_server(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
    // Whatever arrives before the close is thrown away, so no answer can be read from it
    // afterwards.
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) return true;
  }
}

void RawConnection::close() {
  platform::close_file(fd_);
  fd_ = -1;
}

std::string request_head(std::string_view method, std::string_view target, std::uint16_t port,
                         std::string_view extra_fields) {
  std::string head(method);
  head += ' ';
  head += target;
  head += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  head += extra_fields;
  head += "\r\n";
  return head;
}

}  // namespace zv::http::testing
