// The date form of HTTP (IMF-fixdate, RFC 9110 section 5.6.7), as the Date field of an answer
// carries it: "Sun, 06 Nov 1994 08:49:37 GMT".
#pragma once

#include <chrono>
#include <string>

namespace zv::http {

std::string http_date(std::chrono::system_clock::time_point time);

// The current time in that form; made once a second on each thread that asks.
const std::string& http_date_now();

}  // namespace zv::http
