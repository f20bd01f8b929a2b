/*
 * A table of framing fields is expanded into complete POST requests, paired with the status each
 * must be refused with. What stands before `behind` in a body is what a server that accepted the
 * framing would consume, so that `behind` would then begin a new request.
 */
#include "http/testing/faulty_framing.h"

namespace zv::http::testing {

std::vector<FaultyFraming> faulty_framings(std::string_view target, std::uint16_t port,
                                           std::string_view fields, const std::string& behind) {
  // A complete chunked body without data: the zero-size chunk and the blank line that ends it. It
  // is 5 bytes long, so in the cases with both framings "Content-Length: 5" ends at the same
  // place.
  const std::string empty_chunked = "0\r\n\r\n";
  struct Case {
    const char* version;
    // Whole field lines, CRLF included, since the blank line that ends the header is appended
    // directly after them.
    const char* framing;
    std::string body;
    int status;
  };
  // Where Content-Length stands beside a coding other than chunked, its 5 bytes cover exactly
  // "hello". Status 501 is for a single final chunked after a coding that is not decoded; the
  // other faults get 400.
  const Case cases[] = {
      // The last coding is not chunked: the request looks bodiless and its body is a request.
      {"1.1", "Transfer-Encoding: chunked, identity\r\n", behind, 400},
      {"1.1", "Transfer-Encoding: identity\r\n", behind, 400},
      {"1.1", "Transfer-Encoding: gzip\r\n", behind, 400},
      {"1.1", "Transfer-Encoding: xchunked\r\n", behind, 400},
      {"1.1", "Transfer-Encoding: \r\n", behind, 400},
      {"1.1", "Transfer-Encoding: ,\r\n", behind, 400},
      {"1.1", "Transfer-Encoding: chunked;x=1\r\n", behind, 400},
      {"1.1", "Transfer-Encoding: identity\r\nContent-Length: 5\r\n", "hello" + behind, 400},
      {"1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", behind, 400},
      // Chunked last, with a coding before it that the server does not decode.
      {"1.1", "Transfer-Encoding: chunked, chunked\r\n", empty_chunked + behind, 400},
      {"1.1", "Transfer-Encoding: gzip, chunked\r\n", empty_chunked + behind, 501},
      {"1.1", "Transfer-Encoding: identity , CHUNKED\r\n", empty_chunked + behind, 501},
      {"1.1", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", empty_chunked + behind,
       501},
      // Both framings.
      {"1.1", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", empty_chunked + behind, 400},
      {"1.1", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", empty_chunked + behind, 400},
      // HTTP/1.0 knows no transfer codings: the framing is faulty whatever it says.
      {"1.0", "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n", empty_chunked + behind,
       400},
      {"1.0", "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n",
       empty_chunked + behind, 400},
  };
  std::vector<FaultyFraming> out;
  for (const Case& c : cases) {
    std::string request = "POST " + std::string(target) + " HTTP/" + c.version +
                          "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // `fields` must be empty or end in CRLF, or it would run into the framing line.
    request += fields;
    request += c.framing;
    request += "\r\n";
    request += c.body;
    out.push_back(
        {std::string("HTTP/") + c.version + " " + c.framing, std::move(request), c.status});
  }
  return out;
}

}  // namespace zv::http::testing
