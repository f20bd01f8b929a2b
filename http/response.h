// One HTTP answer: a status, headers in order, and either a body held in memory, a body source
// read as the answer is sent (downloads that must not be held in memory), or a body stream made
// as the answer is sent (long answers written while they are produced).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::http {

// A body of known length read piece by piece while it is sent. It is dropped, and so released,
// when the answer is finished or abandoned.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual size_t size() const = 0;
  // Reads up to `len` bytes at `offset` into `out`; returns the count read, 0 on failure.
  virtual size_t read(size_t offset, char* out, size_t len) = 0;
};

// The size a stream's pieces are made to, each on the thread that sends it.
inline constexpr size_t kStreamPiece = 64 * 1024;

// A body of unknown length, made piece by piece while it is sent (in chunks, so the client can
// tell a complete answer from a cut one). It is dropped, and so released, when the answer is
// finished or abandoned.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Appends the next piece of the body to `out`, which is empty; false once the body is
  // complete (and `out` is left empty). Pieces are best kept to tens of kilobytes: each is made
  // on the thread that carries the connection.
  virtual bool next(std::string& out) = 0;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<BodySource> source;  // when set, the body is read from it instead
  std::shared_ptr<BodyStream> stream;  // when set (and no source), the body is made by it

  // Sets a header, replacing every earlier value of that name.
  void set_header(std::string_view name, std::string value);
  // Removes every value of a header.
  void remove_header(std::string_view name);
  // The first value of a header, or "".
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// 200 with a JSON body (the text given) and "application/json".
Response json_response(std::string body, int status = 200);
// A status with no body and no content type.
Response empty_response(int status = 200);
// The framework's own answer for a status: a JSON {"message": ...} body that says what was
// wrong, `message` when given, else the status's own words ("Not Found", ...).
Response default_error(int status);
Response default_error(int status, std::string message);
// The reason phrase of a status ("Not Found"): the table of RFC 9110, the server's older words for
// 413 and 422, "Insufficient Storage" for 507, "Unknown" for any other code.
std::string_view status_reason(int status);

}  // namespace zv::http
