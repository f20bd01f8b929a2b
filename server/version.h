// The version text the server reports: "v", the version number, a blank and the implementation
// tag in parentheses. The same text for every call.
#pragma once

#include <string>

namespace zv::server {

std::string server_version();

}  // namespace zv::server
