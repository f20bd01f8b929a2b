// A plain TCP connection to a loopback server for tests that send what no HTTP client would:
// trickled or oversized heads, pipelined requests, half-closes, bodies that never end. Answers
// are read back one at a time (status line, header fields, a Content-Length or chunked body).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::http::testing {

struct RawAnswer {
  int status = 0;
  std::string head;  // status line and header fields
  std::string body;  // a chunked body decoded
  int chunks = 0;    // the chunks a chunked body came in, the last (empty) one not counted
};

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; ok() tells whether it worked.
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Sends all of `bytes`; false when the connection broke.
  bool send(std::string_view bytes);
  // Sends what fits without waiting; the count sent, or -1 when the connection broke.
  long send_some(std::string_view bytes);
  // Ends the sending side (the server reads end of stream).
  void shutdown_write();
  // Whether an answer's first bytes have arrived, waiting up to `timeout`.
  bool readable(std::chrono::milliseconds timeout);
  // The next answer, or none when the connection ended or nothing came within `timeout`. An
  // answer to HEAD (`bodiless`) has no body whatever its Content-Length says.
  std::optional<RawAnswer> read_answer(std::chrono::milliseconds timeout, bool bodiless = false);
  // Everything the server sends until it closes the connection, or none when it has not closed
  // it within `timeout`.
  std::optional<std::string> read_until_closed(std::chrono::milliseconds timeout);
  // True when the server has closed the connection (end of stream) within `timeout`.
  bool closed_by_server(std::chrono::milliseconds timeout);
  void close();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string pending_;  // bytes read past the last answer
};

// A request head for `method` and `target` with the Host field of that port; `extra_fields` are
// whole header lines, each ending in CRLF.
std::string request_head(std::string_view method, std::string_view target, std::uint16_t port,
                         std::string_view extra_fields = "");

}  // namespace zv::http::testing
