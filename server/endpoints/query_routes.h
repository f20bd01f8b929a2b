// The query route, POST "/api/0/query": runs the joined query lines once per period, in order,
// and answers the JSON array of the results, or the first failure: 500 for a bucket that could
// not be read, 400 for every other query error, 500 for a result that holds a function.
#pragma once

#include <memory>
#include <vector>

#include "http/router.h"
#include "server/endpoints/state.h"

namespace zv::server::endpoints {

std::vector<http::Route> query_routes(std::shared_ptr<const ServerState> state);

}  // namespace zv::server::endpoints
