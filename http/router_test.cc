/*
 * Routing is tested through dispatch with handlers that echo the route's name and its parameters,
 * so the response body shows both which route ran and what it was given. The last test covers how
 * a request's URI and headers are parsed, which matching relies on.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace zv::http {
namespace {

// A non-zero `forward` makes the handler forward with that status instead of answering.
Route named(std::string name, std::string method, std::string path,
            BodyFormat format = BodyFormat::kNone, int forward = 0) {
  Route r;
  // The name is copied, not moved, because the handler below captures it as well.
  r.name = name;
  r.method = std::move(method);
  r.path = std::move(path);
  r.format = format;
  r.handler = [name, forward](Request&, const PathParams& p) -> Outcome {
    if (forward) return Forward{forward, "test"};
    Response response;
    response.body = name;
    // The map is walked in key order, not path order: "/<id>/events/<event>" echoes "event=7
    // id=b".
    for (const auto& [k, v] : p.named) response.body += " " + k + "=" + v;
    if (!p.trailing.empty()) {
      response.body += " trailing=";
      for (const auto& s : p.trailing) response.body += "/" + s;
    }
    return response;
  };
  return r;
}

Request request(std::string method, std::string uri, std::string content_type = "") {
  Request r;
  r.method = std::move(method);
  r.set_uri(uri);
  // An empty type adds no header at all, which stands for a request without Content-Type.
  if (!content_type.empty()) r.headers.emplace("Content-Type", content_type);
  return r;
}

TEST(Router, MatchingAndOrder) {
  Router router;
  // "single" is mounted before "count", so the events/count case passes only if static segments
  // are sorted ahead of dynamic ones.
  ASSERT_TRUE(router.mount("/api/0/buckets",
                           {named("list", "GET", "/"), named("get", "GET", "/<id>"),
                            named("single", "GET", "/<id>/events/<event>", BodyFormat::kNone),
                            named("count", "GET", "/<id>/events/count"),
                            named("json", "POST", "/<id>", BodyFormat::kJson),
                            named("form", "POST", "/<id>", BodyFormat::kMultipart)}));
  ASSERT_TRUE(
      router.mount("/", {named("files", "GET", "/css/<file..>"), named("root", "GET", "/")}));
  struct Case {
    const char* method;
    const char* uri;
    const char* content_type;
    int status;
    // With nullptr just the status is compared.
    const char* body;
  };
  // In "a%2Fb" the escaped slash does not split the segment, so the id is "a/b". Of the 422 cases,
  // %FF occurs nowhere in UTF-8, %C3 opens a two-byte sequence that is cut off, and %C3%28 follows
  // it with "(", which is no continuation byte. %C3%A9 is complete and passes.
  const Case cases[] = {
      {"GET", "/api/0/buckets", "", 200, "list"},
      {"GET", "/api/0/buckets/", "", 200, "list"},
      {"GET", "/api/0/buckets/?x=1", "", 200, "list"},
      {"HEAD", "/api/0/buckets/", "", 200, "list"},
      {"GET", "/api/0/buckets/a%2Fb", "", 200, "get id=a/b"},
      {"GET", "/api/0/buckets/b/events/count", "", 200, "count id=b"},
      {"GET", "/api/0/buckets/b/events/7", "", 200, "single event=7 id=b"},
      {"POST", "/api/0/buckets/b", "application/json; charset=utf-8", 200, "json id=b"},
      {"POST", "/api/0/buckets/b", "Application/JSON", 200, "json id=b"},
      {"POST", "/api/0/buckets/b", "multipart/form-data; boundary=x", 200, "form id=b"},
      {"POST", "/api/0/buckets/b", "text/plain", 404,
       R"({"message":"POST /api/0/buckets/b takes a body of type application/json: send it with )"
       R"(the header Content-Type: application/json"})"},
      {"POST", "/api/0/buckets/b", "", 404, nullptr},
      {"DELETE", "/api/0/buckets/b?x=1", "", 404,
       R"({"message":"Nothing is served at DELETE /api/0/buckets/b"})"},
      {"GET", "/css/a/b.css", "", 200, "files trailing=/a/b.css"},
      {"GET", "/css", "", 200, "files"},
      {"GET", "/", "", 200, "root"},
      {"GET", "/nothing", "", 404, nullptr},
      // Parameters are text: segments that do not decode to valid UTF-8 do not read as one.
      {"GET", "/api/0/buckets/a%FFb", "", 422, nullptr},
      {"GET", "/api/0/buckets/b/events/%C3", "", 422, nullptr},
      {"GET", "/css/a/%C3%28.css", "", 422, nullptr},
      {"GET", "/api/0/buckets/%C3%A9t%C3%A9", "", 200, "get id=\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    Request r = request(c.method, c.uri, c.content_type);
    Response response = router.dispatch(r);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.uri;
    if (c.body) {
      EXPECT_EQ(response.body, c.body) << c.uri;
    }
  }
}

TEST(Router, AnyMethodRoute) {
  Router router;
  ASSERT_TRUE(router.mount("/", {named("get", "GET", "/a"), named("any", "*", "/<path..>")}));
  // "/b" misses the static route, so even GET falls to "*". The mixed-case spellings show that the
  // method is not normalised on the way.
  for (const char* method : {"GET", "post", "PoSt", "DELETE", "BREW"}) {
    Request r = request(method, "/b");
    EXPECT_EQ(router.dispatch(r).body, "any trailing=/b") << method;
  }
  // Both routes match here, and the static segment wins over the trailing one.
  Request get = request("GET", "/a");
  EXPECT_EQ(router.dispatch(get).body, "get");
}

TEST(Router, ForwardsFallThroughToTheLastStatus) {
  Router router;
  // Both paths have the same shape and rank, so mount order puts "first" ahead. The expected
  // "second b=x" also shows that the parameter "a" from the first attempt does not leak into the
  // second.
  ASSERT_TRUE(router.mount("/", {named("first", "GET", "/<a>", BodyFormat::kNone, 422),
                                 named("second", "GET", "/<b>", BodyFormat::kNone, 0)}));
  Request r = request("GET", "/x");
  EXPECT_EQ(router.dispatch(r).body, "second b=x");
  // The same 422 becomes the answer once no later route is there to take over.
  Router only;
  ASSERT_TRUE(only.mount("/", {named("first", "GET", "/<a>", BodyFormat::kNone, 422)}));
  Response forwarded = only.dispatch(r);
  EXPECT_EQ(forwarded.status, 422);
  // The answer says why, in the words of the forward.
  EXPECT_EQ(forwarded.body, R"({"message":"test"})");
  EXPECT_EQ(forwarded.header("Content-Type"), "application/json");
}

TEST(Router, ThrowingHandlersAnswer500) {
  Router router;
  Route r;
  r.method = "GET";
  r.path = "/";
  // The exception must be caught inside dispatch; if it escaped, the test would fail before the
  // status is compared.
  r.handler = [](Request&, const PathParams&) -> Outcome { throw std::runtime_error("boom"); };
  ASSERT_TRUE(router.mount("/", {std::move(r)}));
  Request req = request("GET", "/");
  EXPECT_EQ(router.dispatch(req).status, 500);
}

// The four mounts fail for different reasons: a base without a leading slash (checked even with no
// routes), a trailing parameter that is not last, a route path without a leading slash, and a
// parameter in the base.
TEST(Router, MalformedMountsAreRefused) {
  Router router;
  EXPECT_FALSE(router.mount("relative", {}).has_value());
  EXPECT_FALSE(router.mount("/", {named("x", "GET", "/<rest..>/more")}).has_value());
  EXPECT_FALSE(router.mount("/", {named("x", "GET", "no-slash")}).has_value());
  EXPECT_FALSE(router.mount("/<x>", {named("x", "GET", "/")}).has_value());
}

TEST(Request, UrisBecomeSegmentsAndQueryFields) {
  struct Case {
    const char* uri;
    std::vector<std::string> segments;
    std::vector<std::pair<std::string, std::string>> query;
  };
  // Empty segments and empty query fields are dropped, and an invalid escape such as "%zz" stays
  // as it is. In the query "+" reads as a space, so "%41+b" gives "A b"; a field without "=" has
  // an empty value, and a repeated name keeps both values in order.
  const Case cases[] = {
      {"/", {}, {}},
      {"//api//0/", {"api", "0"}, {}},
      {"/%61pi/x%20y/%zz", {"api", "x y", "%zz"}, {}},
      {"/a?b=1&c&d=%41+b&&b=2", {"a"}, {{"b", "1"}, {"c", ""}, {"d", "A b"}, {"b", "2"}}},
  };
  for (const auto& c : cases) {
    Request r;
    r.set_uri(c.uri);
    EXPECT_EQ(r.segments, c.segments) << c.uri;
    EXPECT_EQ(r.query, c.query) << c.uri;
  }
  Request r;
  // The two names differ just in case, and the one added first is read. media_type trims,
  // lowercases and drops the parameters, while header returns the value untouched.
  r.headers.emplace("content-TYPE", " Application/Json ; charset=x");
  r.headers.emplace("Content-Type", "second");
  EXPECT_EQ(r.media_type(), "application/json");
  EXPECT_EQ(r.header("CONTENT-type"), " Application/Json ; charset=x");
}

}  // namespace
}  // namespace zv::http
