// The dashboard files: looked up first in the override folder of ServerState (read anew on every
// request), then in the table embedded at build time. The folder routes turn their trailing path
// into a relative path one segment at a time: ".." drops the last segment (never climbing above
// the route's folder), and a segment that starts with "." or "*", ends with ":", "<" or ">", or
// holds "/", "\" or ":" is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/router.h"
#include "server/endpoints/state.h"

namespace zv::server::endpoints {

// The content of the embedded file with exactly this path, or none.
std::optional<std::string_view> embedded_asset(std::string_view path);

// The content type for a relative path by its extension ("application/octet-stream" when
// unknown).
std::string_view content_type_for(std::string_view path);

// (content type, bytes) of a dashboard file, or none.
std::optional<std::pair<std::string, std::string>> serve_asset(const ServerState& state,
                                                               std::string_view relative);

// The relative path of a folder route ("css" and the trailing segments), or none when a segment
// is refused.
std::optional<std::string> trailing_relative_path(std::string_view folder,
                                                  const std::vector<std::string>& segments);

// The nine dashboard routes, mounted at "/".
std::vector<http::Route> dashboard_routes(std::shared_ptr<const ServerState> state);

// A read-only file server over `folder` (index.html for the folder itself, no dot-files), mounted
// at "/pages/<name>".
http::Route static_folder_route(std::filesystem::path folder);

}  // namespace zv::server::endpoints
