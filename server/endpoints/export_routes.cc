/*
 * Builds the route that exports the whole store to a file and answers with it as a download, or
 * with the error's JSON.
 */
#include "server/endpoints/export_routes.h"

#include "server/endpoints/error_answers.h"
#include "server/endpoints/export_download.h"

namespace zv::server::endpoints {

std::vector<http::Route> export_routes(std::shared_ptr<const ServerState> state) {
  http::Route route{
      .name = "buckets_export",
      .method = "GET",
      .path = "/",
      .handler = [state](http::Request& request, const http::PathParams&) -> http::Outcome {
        // No bucket id selects the full export; the request's flag lets the writing stop early.
        auto download = export_to_file(state->datastore, std::nullopt, request.client_gone);
        if (!download) return to_response(std::move(download.error()));
        return to_response(std::move(*download));
      }};
  return {std::move(route)};
}

}  // namespace zv::server::endpoints
