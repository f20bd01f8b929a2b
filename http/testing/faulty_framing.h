// Requests whose Transfer-Encoding leaves the end of their body unknown, or names a coding the
// server does not decode, for tests that check that no request hidden behind such a body runs.
// Each request carries `behind` where a server that misread its framing would take it for the
// next request on the connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::http::testing {

struct FaultyFraming {
  std::string what;     // the version and framing fields, for test messages
  std::string request;  // the whole request, `behind` included
  int status = 0;       // the status it is refused with
};

// POST to `target` with the Host field of `port` and `fields` (whole header lines).
std::vector<FaultyFraming> faulty_framings(std::string_view target, std::uint16_t port,
                                           std::string_view fields, const std::string& behind);

}  // namespace zv::http::testing
