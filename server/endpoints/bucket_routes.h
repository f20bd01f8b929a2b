// The bucket and event routes under "/api/0/buckets": list, read, create (with the "!local" host
// placeholder and the whitespace rule), delete and export buckets; read events in a window, read
// one, insert a list, record a heartbeat, count and delete. Each route makes one store call (the
// creation at most two) and answers JSON, an empty body or the store error's JSON answer.
//
// Times the store cannot hold (outside signed 64-bit nanoseconds since 1970) and heartbeats with a
// pulse time that is not finite are refused with 400 before the store is called; a list of events
// is checked whole before the first is inserted.
#pragma once

#include <memory>
#include <vector>

#include "http/router.h"
#include "server/endpoints/state.h"

namespace zv::server::endpoints {

std::vector<http::Route> bucket_routes(std::shared_ptr<const ServerState> state);

}  // namespace zv::server::endpoints
