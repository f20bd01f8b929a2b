// The full export, GET "/api/0/export": the whole store as one export document, written by the
// store into a private temporary file and streamed from it as a download.
#pragma once

#include <memory>
#include <vector>

#include "http/router.h"
#include "server/endpoints/state.h"

namespace zv::server::endpoints {

std::vector<http::Route> export_routes(std::shared_ptr<const ServerState> state);

}  // namespace zv::server::endpoints
