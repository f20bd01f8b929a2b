// Reading a multipart/form-data body into its parts, in the order the client sent them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace zv::http {

// The boundary parameter of a multipart Content-Type value, unquoted; none when absent or empty.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The parts of `body`, or none when it is no well-formed form with that boundary (no opening or
// closing delimiter, a part without its blank line after the headers).
std::optional<std::vector<FormPart>> parse_multipart(std::string_view body,
                                                     std::string_view boundary);

}  // namespace zv::http
