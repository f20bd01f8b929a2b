#include "server/endpoints/query_routes.h"

#include "models/json_forms.h"
#include "platform/log.h"
#include "query/query.h"
#include "server/endpoints/error_answers.h"

namespace zv::server::endpoints {
namespace {

auto log() { return platform::logger("zv_server::endpoints::query"); }

// The most periods one query request may name: each is a whole evaluation of the query.
constexpr size_t kMaxPeriods = 1000;

http::Response refuse(std::string message) {
  log()->warn("Query failed: {}", message);
  return to_response({400, std::move(message)});
}

}  // namespace

std::vector<http::Route> query_routes(std::shared_ptr<const ServerState> state) {
  http::Route route{
      .name = "query",
      .method = "POST",
      .path = "/",
      .format = http::BodyFormat::kJson,
      .handler = [state](http::Request& request, const http::PathParams&) -> http::Outcome {
        auto body = read_json_body(request, models::read_query_json, "Query");
        if (!body) return std::move(body.error());
        if (body->timeperiods.size() > kMaxPeriods) {
          return refuse("A query may name at most " + std::to_string(kMaxPeriods) +
                        " time periods, this one names " +
                        std::to_string(body->timeperiods.size()));
        }
        std::string text;
        for (size_t i = 0; i < body->query.size(); ++i) {
          if (i) text += "\n";
          text += body->query[i];
        }
        // Every period is evaluated before any result is converted: a failing later period is the
        // answer even when an earlier result has no JSON form.
        // The periods share one hold on the memory of the running queries, which keeps their
        // answers until this request is done (and outlives them, so that the memory they leave
        // goes back to the system).
        query::QueryMemory memory;
        std::vector<query::DataType> values;
        values.reserve(body->timeperiods.size());
        for (const models::TimeInterval& period : body->timeperiods) {
          auto result = query::evaluate_query(text, period, state->datastore, memory);
          if (!result) {
            std::string message = query::query_error_text(result.error());
            log()->warn("Query failed: {}", message);
            bool store_failure = result.error().kind == query::QueryError::Kind::BucketQueryError;
            return to_response({static_cast<std::uint16_t>(store_failure ? 500 : 400), message});
          }
          values.push_back(std::move(*result));
        }
        models::Json results = models::Json::array();
        for (const query::DataType& value : values) {
          auto json = query::datatype_to_json(value);
          if (!json) {
            log()->warn("Query failed: {}", json.error());
            return to_response(
                {500, "The query result cannot be written as JSON: " + json.error()});
          }
          results.push_back(std::move(*json));
        }
        return http::json_response(models::json_to_string(results));
      }};
  return {std::move(route)};
}

}  // namespace zv::server::endpoints
