/*
 * Keeps the reported version text as one literal, returned by value.
 */
#include "server/version.h"

namespace zv::server {

std::string server_version() { return "v0.14.0 (native)"; }

}  // namespace zv::server
