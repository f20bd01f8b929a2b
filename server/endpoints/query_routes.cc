#include "server/endpoints/query_routes.h"

#include <optional>

#include "models/json_forms.h"
#include "platform/log.h"
#include "query/datatype_writer.h"
#include "query/memory_budget.h"
#include "query/query.h"
#include "server/endpoints/error_answers.h"

namespace zv::server::endpoints {
namespace {

auto log() { return platform::logger("zv_server::endpoints::query"); }

// The most periods one query request may name: each is a whole evaluation of the query.
constexpr size_t kMaxPeriods = 1000;

// The answer's JSON array, written from the results as it is sent. It holds the request's share
// of the memory of the running queries, so the results stay counted until they are sent, and that
// share is given back only after the results are gone.
class ResultsStream : public http::BodyStream {
 public:
  query::QueryMemory& memory() { return memory_; }
  void set_results(query::List results) {
    results_ = query::DataType(std::move(results));
    writer_.emplace(results_);
  }
  bool next(std::string& out) override { return writer_->write_some(out, http::kStreamPiece); }

 private:
  query::QueryMemory memory_;  // first: it outlives the results
  query::DataType results_;
  std::optional<query::DataTypeWriter> writer_;
};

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
        // goes back to the system): the answer's, which keeps them until they are sent.
        auto answer_body = std::make_shared<ResultsStream>();
        std::vector<query::DataType> values;
        values.reserve(body->timeperiods.size());
        for (const models::TimeInterval& period : body->timeperiods) {
          auto result =
              query::evaluate_query(text, period, state->datastore, answer_body->memory());
          if (!result) {
            std::string message = result.error().text();
            log()->warn("Query failed: {}", message);
            bool store_failure = result.error().kind == query::QueryError::Kind::BucketQueryError;
            return to_response({static_cast<std::uint16_t>(store_failure ? 500 : 400), message});
          }
          values.push_back(std::move(*result));
        }
        for (const query::DataType& value : values) {
          if (auto error = query::json_form_error(value)) {
            log()->warn("Query failed: {}", *error);
            return to_response({500, "The query result cannot be written as JSON: " + *error});
          }
        }
        answer_body->set_results(std::move(values));
        http::Response answer = http::json_response("");
        answer.stream = std::move(answer_body);
        return answer;
      }};
  return {std::move(route)};
}

}  // namespace zv::server::endpoints
