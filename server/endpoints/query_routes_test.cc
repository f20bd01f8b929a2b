/*
 * Posts queries to a running test server and checks the whole HTTP answer: status, content type
 * and body. The fixture stores one bucket with one event before a test starts, and the tests build
 * on that data. Most requests go through post(), which wraps periods and query lines into the JSON
 * body; the malformed bodies are posted directly. Together the cases fix which failures give 400,
 * 404, 422 or 500, and that a failure replaces the whole result array.
 */
#include "server/endpoints/query_routes.h"

#include <gtest/gtest.h>

#include "models/json.h"
#include "server/testing/test_server.h"

namespace zv::server::endpoints {
namespace {

using testing::TestServer;

constexpr const char* kJson = "application/json";
constexpr const char* kDay = R"("2024-01-01T00:00:00Z/2024-01-02T00:00:00Z")";

class QueryRoute : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against a server
  // that lacks the bucket or the event.
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.build_error();
    client_ = server_.client();
    ASSERT_EQ(
        client_->Post("/api/0/buckets/b", R"({"type":"t","client":"c","hostname":"h"})", kJson)
            ->status,
        200);
    // The data keys are sent with z before a, so the sorted order that
    // EventsComeBackWithSortedKeys expects cannot simply be the order of the input.
    ASSERT_EQ(
        client_
            ->Post("/api/0/buckets/b/events",
                   R"([{"timestamp":"2024-01-01T10:00:00Z","duration":60,"data":{"z":1,"a":2}}])",
                   kJson)
            ->status,
        200);
  }

  // Both arguments are pasted in unescaped: they must already be JSON string literals joined by
  // commas, and an empty string gives an empty array. The default path ends in a slash;
  // EventsComeBackWithSortedKeys passes the path without one, so both spellings are covered.
  testing::HttpResult post(const std::string& periods, const std::string& lines,
                           const char* path = "/api/0/query/") {
    return client_->Post(path, "{\"timeperiods\":[" + periods + "],\"query\":[" + lines + "]}",
                         kJson);
  }

  TestServer server_;
  std::unique_ptr<testing::HttpClient> client_;
};

TEST_F(QueryRoute, Answers) {
  struct Case {
    std::string periods;
    std::string lines;
    int status;
    std::string body;  // exact when not empty
  };
  std::string two = std::string(kDay) + "," + kDay;
  // With no period the program is not evaluated, so text that does not parse still answers []. Two
  // periods run the same program twice: x = 2 and x * 3 give 6.0 for each. Whole numbers come back
  // with a decimal point.
  const Case cases[] = {
      {"", R"("not a ( program")", 200, "[]"},
      {kDay, R"("RETURN = 1 + 1;")", 200, "[2.0]"},
      {two, R"("x = 2;", "RETURN = x * 3;")", 200, "[6.0,6.0]"},
      {kDay, R"("RETURN = {\"b\": 1, \"a\": 2};")", 200, R"([{"a":2.0,"b":1.0}])"},
      {kDay, R"("x = 1;")", 400, R"({"message":"EmptyQuery"})"},
      {kDay, "", 400, R"({"message":"EmptyQuery"})"},
      {kDay, R"("RETURN = query_bucket(\"nope\");")", 400, ""},
      {kDay, R"("RETURN = query_bucket;")", 500, ""},
      {kDay, R"("RETURN = (")", 400, ""},
  };
  for (const auto& c : cases) {
    auto r = post(c.periods, c.lines);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.lines << " " << r->body;
    if (!c.body.empty()) {
      EXPECT_EQ(r->body, c.body) << c.lines;
    }
    EXPECT_EQ(r->get_header_value("Content-Type"), kJson);
  }
  // Only the start of the message is compared: rfind with position 0 can match nowhere but at the
  // front, so it acts as a prefix test.
  auto missing = post(kDay, R"("RETURN = query_bucket(\"nope\");")");
  auto message = models::parse_json(missing->body);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ((*message)["message"].get<std::string>().rfind("BucketNotFound(\"", 0), 0u)
      << missing->body;
}

// The answer is all or nothing, and every period is evaluated before any result is converted:
// a later period's failure is the answer even when an earlier result has no JSON form.
TEST_F(QueryRoute, AFailingPeriodIsTheWholeAnswer) {
  constexpr const char* kNextDay = R"("2024-01-02T00:00:00Z/2024-01-03T00:00:00Z")";
  // Three levels of quoting: the C++ literal yields a backslash and a quote, which JSON turns into
  // a plain quote inside the query. The offsets are spelled +00:00 although the request says Z,
  // because TIMEINTERVAL is compared as text in that form.
  const std::string first_day = "\\\"2024-01-01T00:00:00+00:00/2024-01-02T00:00:00+00:00\\\"";
  struct Case {
    std::string lines;  // the first day gets the first branch, every other period the second
    int status;
    std::string message_start;
  };
  const Case cases[] = {
      {"\"if TIMEINTERVAL == " + first_day + " { RETURN = 1; }\", " +
           R"("else { RETURN = query_bucket(\"nope\"); }")",
       400, "BucketNotFound("},
      {"\"if TIMEINTERVAL == " + first_day + " { RETURN = query_bucket; }\", " +
           R"("else { RETURN = query_bucket(\"nope\"); }")",
       400, "BucketNotFound("},
  };
  // The failing day stands in the middle, so a good period before it and another after it must
  // both vanish from the answer.
  std::string three = std::string(kDay) + "," + kNextDay + "," + kDay;
  for (const auto& c : cases) {
    auto r = post(three, c.lines);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.lines << " " << r->body;
    auto body = models::parse_json(r->body);
    ASSERT_TRUE(body.has_value()) << r->body;
    // One member means the message is alone in the object, with no partial results beside it.
    ASSERT_EQ(body->size(), 1u) << r->body;
    EXPECT_EQ((*body)["message"].get<std::string>().rfind(c.message_start, 0), 0u) << r->body;
  }
}

TEST_F(QueryRoute, EventsComeBackWithSortedKeys) {
  auto r = post(kDay, R"("RETURN = query_bucket(\"b\");")", "/api/0/query");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The match stops right after the id key, so the test does not depend on the id the store gave.
  // The duration was sent as 60 and returns as 60.0.
  EXPECT_NE(r->body.find(R"({"data":{"a":2,"z":1},"duration":60.0,"id":)"), std::string::npos)
      << r->body;
}

TEST_F(QueryRoute, BodiesThatAreNoQuery) {
  struct Case {
    std::string body;
    const char* content_type;
    int status;
  };
  // A period of bare dates or a missing field is 422, text that is not JSON is 400, and another
  // content type finds no route, hence 404. The last row shows that a period with an offset other
  // than UTC is accepted.
  const Case cases[] = {
      {R"({"timeperiods":["2020-01-01/2020-01-02"],"query":[]})", kJson, 422},
      {R"({"query":[]})", kJson, 422},
      {R"({"timeperiods":[]})", kJson, 422},
      {"nope", kJson, 400},
      {R"({"timeperiods":[],"query":[]})", "text/plain", 404},
      {R"({"timeperiods":["2024-01-01T01:00:00+01:00/2024-01-02T00:00:00+01:00"],"query":["RETURN = 1;"]})",
       kJson, 200},
  };
  for (const auto& c : cases) {
    auto r = client_->Post("/api/0/query/", c.body, c.content_type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body;
  }
}

}  // namespace
}  // namespace zv::server::endpoints
