/*
 * Drives real HttpServer objects over loopback sockets and checks what a client sees on the wire:
 * hook order, limits, deadlines, framing, streamed bodies and slow routes. The usual pattern is to
 * mount small routes, bind to a free port, serve on a second thread, talk to the server, then stop
 * it and join that thread before the server is destroyed; Serving bundles these steps for the
 * later tests. HttpClient makes ordinary exchanges, while RawConnection is used where exact bytes,
 * timing or the closing of the connection matter. Handlers and hooks run on server threads, so
 * what they share with a test is atomic or is read after the join.
 */
#include "http/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "http/http_date.h"
#include "http/testing/faulty_framing.h"
#include "http/testing/http_client.h"
#include "http/testing/raw_connection.h"
#include "platform/port.h"

namespace zv::http {
namespace {

// A hook that records the order of its steps and may reroute.
class Recorder : public Hook {
 public:
  // The log is borrowed and must outlive the server that owns the hook. Several recorders write to
  // one log without a lock, which is why a test may read it only once the serving thread is
  // joined.
  Recorder(std::string name, std::vector<std::string>* log, bool reroute)
      : name_(std::move(name)), log_(log), reroute_(reroute) {}
  std::string_view name() const override { return name_; }
  void on_request(Request& r) override {
    // Logged before the rewrite below, so an entry shows the request as the hook received it; what
    // a rerouting hook made of it appears in the entry of the next hook.
    log_->push_back(name_ + ":request:" + r.method + " " + r.uri);
    if (reroute_) {
      // Both parts change because the denial route is mounted for GET: a POST with only its URI
      // rewritten would not match that route.
      r.method = "GET";
      r.set_uri("/denied");
    }
  }
  void on_response(const Request&, Response& response) override {
    log_->push_back(name_ + ":response:" + std::to_string(response.status));
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  bool reroute_;
};

// Builds a route whose handler ignores the request and answers with a fixed status. Any other
// status a client gets from it was therefore decided by the server. Format and slowness keep their
// defaults, which callers change where a test needs it.
Route simple(std::string method, std::string path, int status) {
  Route r;
  // Copied before path is moved from below; in the other order the name would be taken from a
  // moved-from string.
  r.name = path;
  r.method = std::move(method);
  r.path = std::move(path);
  r.handler = [status](Request&, const PathParams&) -> Outcome { return empty_response(status); };
  return r;
}

TEST(HttpServer, HooksRunInAttachOrderAroundTheRouter) {
  std::vector<std::string> log;
  Router router;
  // The route the client asks for answers 200, so a 403 can only come from the reroute.
  ASSERT_TRUE(router.mount("/", {simple("GET", "/denied", 403), simple("POST", "/x", 200)}));
  std::vector<std::unique_ptr<Hook>> hooks;
  hooks.push_back(std::make_unique<Recorder>("a", &log, false));
  hooks.push_back(std::make_unique<Recorder>("b", &log, true));
  hooks.push_back(std::make_unique<Recorder>("c", &log, false));
  HttpServer server({}, std::move(router), std::move(hooks));
  auto port = server.bind();
  ASSERT_TRUE(port.has_value()) << port.error();
  // serve() blocks until stop(), so it needs a thread of its own while the test plays the client.
  std::thread serving([&] { (void)server.serve(); });
  testing::HttpClient client("127.0.0.1", *port);
  auto r = client.Post("/x?q=1", "", "");
  // Stopping and joining come before the assertion on the answer: a failed ASSERT returns at once,
  // and destroying a thread that is still joinable terminates the process. The join also makes the
  // log complete and readable without a lock.
  server.stop();
  serving.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  // The second hook reroutes, so the first two see the POST and the third sees GET /denied.
  // Response hooks run in the same order a, b, c, not in reverse.
  EXPECT_EQ(log, (std::vector<std::string>{"a:request:POST /x?q=1", "b:request:POST /x?q=1",
                                           "c:request:GET /denied", "a:response:403",
                                           "b:response:403", "c:response:403"}));
}

// Opens a keep-alive connection, makes one request and leaves the connection open and idle.
std::optional<testing::RawConnection> idle_keep_alive_connection(std::uint16_t port) {
  // Gives nothing when connecting or sending fails or no answer comes within ten seconds. The
  // answer is read to its end so that the connection is really idle, with no request still under
  // way.
  testing::RawConnection connection(port);
  if (!connection.ok()) return std::nullopt;
  if (!connection.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n")) {
    return std::nullopt;
  }
  if (!connection.read_answer(std::chrono::seconds(10))) return std::nullopt;
  return connection;
}

TEST(HttpServer, IdleKeepAliveClientsDoNotHoldOffANewClient) {
  Router router;
  ASSERT_TRUE(router.mount("/", {simple("GET", "/ping", 200)}));
  ServerSettings settings;
  settings.keep_alive_seconds = 120;  // idle connections would hold their threads for minutes
  HttpServer server(settings, std::move(router), {});
  auto port = server.bind();
  ASSERT_TRUE(port.has_value()) << port.error();
  std::thread serving([&] { (void)server.serve(); });
  std::vector<testing::RawConnection> idle;
  // The connections are kept in the vector so that they stay open while the new client is served.
  // A server that spent a thread on each would need more than forty to reach that client.
  for (int i = 0; i < 40; ++i) {
    auto connection = idle_keep_alive_connection(*port);
    ASSERT_TRUE(connection.has_value());
    idle.push_back(std::move(*connection));
  }
  testing::HttpClient client("127.0.0.1", *port);
  // Twenty seconds against 120: a client that had to wait for an idle connection to expire would
  // time out first, leaving no answer.
  client.set_read_timeout(20);  // far below the idle connections' keep-alive time
  auto r = client.Get("/ping");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  for (auto& connection : idle) connection.close();
  server.stop();
  serving.join();
}

TEST(HttpServer, BodiesOverTheLimitAnswer413) {
  Router router;
  Route echo = simple("POST", "/echo", 200);
  ASSERT_TRUE(router.mount("/", {std::move(echo)}));
  ServerSettings settings;
  settings.payload_limit = 100;
  HttpServer server(settings, std::move(router), {});
  auto port = server.bind();
  ASSERT_TRUE(port.has_value()) << port.error();
  std::thread serving([&] { (void)server.serve(); });
  testing::HttpClient client("127.0.0.1", *port);
  // The limit is inclusive: exactly 100 bytes pass and 101 are refused. The route names no body
  // format, so payload_limit applies although the client sends JSON.
  auto small = client.Post("/echo", std::string(100, 'x'), "application/json");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200);
  auto large = client.Post("/echo", std::string(101, 'x'), "application/json");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
  server.stop();
  serving.join();
}

// A route that answers with the names of the form parts it received, in order, and the body.
Route echo_parts(std::string method, std::string path) {
  Route r;
  r.name = path;
  r.method = std::move(method);
  r.path = std::move(path);
  r.handler = [](Request& request, const PathParams&) -> Outcome {
    std::string text;
    // Parts come out as name=content; and the plain body follows a bar, so a test can tell which
    // of the two the server filled. A form leaves nothing after the bar, a plain body nothing
    // before it.
    for (const auto& part : request.parts) text += part.name + "=" + part.content + ";";
    text += "|" + request.body;
    Response response = empty_response(200);
    response.body = std::move(text);
    return response;
  };
  return r;
}

TEST(HttpServer, FormPartsKeepTheOrderTheClientSent) {
  Router router;
  ASSERT_TRUE(router.mount("/", {echo_parts("POST", "/echo"), echo_parts("DELETE", "/echo")}));
  ServerSettings settings;
  settings.payload_limit = 1000;
  HttpServer server(settings, std::move(router), {});
  auto port = server.bind();
  ASSERT_TRUE(port.has_value()) << port.error();
  std::thread serving([&] { (void)server.serve(); });
  testing::HttpClient client("127.0.0.1", *port);
  // Each item is name, content, file name and content type. The names are deliberately out of
  // order: a container sorted by name would put alpha first and buckets before buckets.json, and
  // the comparison below would fail.
  testing::FormItems items = {{"zeta", "1", "", ""},
                              {"buckets.json", "2", "b.json", "application/json"},
                              {"buckets", "3", "", ""},
                              {"alpha", "4", "", ""}};
  auto form = client.Post("/echo", items);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->body, "zeta=1;buckets.json=2;buckets=3;alpha=4;|");
  auto plain = client.Post("/echo", "{\"a\":1}", "application/json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "|{\"a\":1}");
  auto bodiless = client.Delete("/echo");
  ASSERT_TRUE(bodiless);
  EXPECT_EQ(bodiless->status, 200);
  // The content type promises parts separated by xyz, but the body has no such line. The server
  // must refuse it instead of calling the handler with an empty list of parts.
  auto broken = client.Post("/echo", "no boundary here", "multipart/form-data; boundary=xyz");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  server.stop();
  serving.join();
}

// Every path reaches the hooks and the router, whatever characters it decodes to.
TEST(HttpServer, EveryDecodedPathReachesTheRouter) {
  Router router;
  Route echo;
  echo.name = "echo";
  echo.method = "GET";
  echo.path = "/<id>";
  echo.handler = [](Request&, const PathParams& p) -> Outcome {
    Response response = empty_response(200);
    // The decoded parameter is sent back byte for byte, line breaks and zero bytes included, so
    // the comparison shows exactly what the router matched.
    response.body = p.get("id");
    return response;
  };
  ASSERT_TRUE(router.mount("/", {std::move(echo)}));
  HttpServer server({}, std::move(router), {});
  auto port = server.bind();
  ASSERT_TRUE(port.has_value()) << port.error();
  std::thread serving([&] { (void)server.serve(); });
  testing::HttpClient client("127.0.0.1", *port);
  // Long for a path segment, yet far below the default head_limit of 64 KiB, so the request must
  // be served and not refused with 414.
  const std::string long_id(8000, 'a');
  struct Case {
    std::string path;
    std::string body;
  };
  // The expected string with a zero byte is built with an explicit length of 3; from the literal
  // alone it would end at the zero and be just "x".
  const Case cases[] = {{"/a%0Ab", "a\nb"},
                        {"/a%0D%0Ab", "a\r\nb"},
                        {"/x%00y", std::string("x\0y", 3)},
                        {"/" + long_id, long_id}};
  for (const auto& c : cases) {
    auto r = client.Get(c.path.c_str());
    // Failure messages show the first 20 characters, which keeps the 8000-character path out of
    // them.
    ASSERT_TRUE(r) << c.path.substr(0, 20);
    EXPECT_EQ(r->status, 200) << c.path.substr(0, 20);
    EXPECT_EQ(r->body, c.body) << c.path.substr(0, 20);
  }
  server.stop();
  serving.join();
}

// Neither server ever serves here: binding alone must claim the port. The second uses the same
// default address and the port number the first was given.
TEST(HttpServer, ASecondServerCannotShareThePort) {
  Router first_routes;
  ASSERT_TRUE(first_routes.mount("/", {simple("GET", "/ping", 200)}));
  HttpServer first({}, std::move(first_routes), {});
  auto port = first.bind();
  ASSERT_TRUE(port.has_value()) << port.error();
  ServerSettings same;
  same.port = *port;
  HttpServer second(same, Router(), {});
  EXPECT_FALSE(second.bind().has_value());
  // A plain socket asking to share the port is refused as well.
  auto shared = platform::loopback_port_shareable(*port);
  ASSERT_TRUE(shared.has_value()) << shared.error().message();
  EXPECT_FALSE(*shared);
  first.stop();
}

// All calls are made on the test's own thread, so if serve() forgot the earlier stop it would
// block and the test would hang. A stop that came first counts as a normal end, not as an error,
// and a second stop is harmless.
TEST(HttpServer, StopBeforeServeAndTwice) {
  HttpServer server({}, Router(), {});
  ASSERT_TRUE(server.bind().has_value());
  server.stop();
  EXPECT_TRUE(server.serve().has_value());
  server.stop();
}

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::request_head;

// A server serving on its own thread for as long as the object lives.
class Serving {
 public:
  // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
  // allow. After a failed bind the port is 0. The thread starts last, when the server and port it
  // relies on are set. Whatever the handlers refer to must be declared before this object, so that
  // it outlives the serving thread.
  Serving(ServerSettings settings, std::vector<Route> routes) {
    Router router;
    EXPECT_TRUE(router.mount("/", std::move(routes)));
    server_ = std::make_unique<HttpServer>(std::move(settings), std::move(router),
                                           std::vector<std::unique_ptr<Hook>>{});
    auto bound = server_->bind();
    EXPECT_TRUE(bound.has_value());
    port_ = bound.value_or(0);
    thread_ = std::thread([this] { (void)server_->serve(); });
  }
  // The stop must come before the join, since serve() does not return without it. Running in the
  // destructor, both also happen when a failed ASSERT leaves a test early.
  ~Serving() {
    server_->stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Takes and returns the route by value, so it can wrap simple() directly inside a list of routes.
Route with_format(Route route, BodyFormat format) {
  route.format = format;
  return route;
}

TEST(HttpServer, DeadlinesEndSilentSlowAndIdleConnections) {
  ServerSettings settings;
  // Each deadline is set to one second, so the five-second waits below leave ample room for a slow
  // machine.
  settings.head_seconds = 1;
  settings.keep_alive_seconds = 1;
  settings.body_grace_seconds = 1;
  // A rate that ten bytes cannot reach once the grace second is over. The payload limit is high
  // enough to admit the announced 100000 bytes, so the refusal is about time (408) and not about
  // size (413).
  settings.min_body_rate = 1'000'000;
  settings.payload_limit = 1'000'000;
  Serving s(settings, {simple("GET", "/ping", 200), simple("POST", "/ping", 200)});

  RawConnection silent(s.port());
  EXPECT_TRUE(silent.closed_by_server(5s));

  RawConnection slow_head(s.port());
  // The blank line that ends a head is missing, so the server keeps waiting for more fields until
  // the head deadline passes.
  ASSERT_TRUE(slow_head.send("GET /ping HTTP/1.1\r\nHost: x\r\n"));
  auto refused = slow_head.read_answer(5s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 408);
  // rfind with position 0 can match only at the very start, which makes this a test for a prefix.
  EXPECT_EQ(refused->body.rfind("{\"message\":", 0), 0u);
  EXPECT_TRUE(slow_head.closed_by_server(5s));

  RawConnection idle(s.port());
  ASSERT_TRUE(idle.send(request_head("GET", "/ping", s.port())));
  auto answered = idle.read_answer(5s);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
  // The request was complete and answered, so here it is the keep-alive time that runs out.
  EXPECT_TRUE(idle.closed_by_server(5s));

  RawConnection slow_body(s.port());
  // Ten of the 100000 announced bytes are sent and then nothing more, so the body falls behind the
  // minimum rate.
  ASSERT_TRUE(slow_body.send(request_head("POST", "/ping", s.port(), "Content-Length: 100000\r\n") +
                             "0123456789"));
  auto too_slow = slow_body.read_answer(5s);
  ASSERT_TRUE(too_slow);
  EXPECT_EQ(too_slow->status, 408);
}

TEST(HttpServer, BodyLimitsFollowTheRouteWhateverTheFraming) {
  ServerSettings settings;
  settings.payload_limit = 10;
  // Only JSON gets a limit of its own; a route without a format falls back to payload_limit, here
  // 10.
  settings.body_limits = {{BodyFormat::kJson, 1000}};
  Serving s(settings, {with_format(simple("POST", "/json", 200), BodyFormat::kJson),
                       simple("POST", "/plain", 200)});
  const std::string json = "Content-Type: application/json\r\n";
  struct Case {
    std::string path, fields;
    size_t length;
    int status;
  };
  const Case cases[] = {{"/json", json, 1000, 200},
                        {"/json", json, 1001, 413},
                        {"/plain", "", 10, 200},
                        {"/plain", "", 11, 413},
                        // A JSON body to a route that reads none has that route's limit.
                        {"/plain", json, 11, 413}};
  for (const Case& c : cases) {
    RawConnection conn(s.port());
    const std::string fields = c.fields + "Content-Length: " + std::to_string(c.length) + "\r\n";
    // An over-long body is refused from its head alone, before any of it is sent.
    ASSERT_TRUE(conn.send(request_head("POST", c.path, s.port(), fields)));
    // A refused case sends no body at all, so an answer shows that the announced length was
    // enough. An accepted case needs its body, as the server waits for it before answering. Blanks
    // will do, because these handlers do not look at the content.
    if (c.status == 200) {
      ASSERT_TRUE(conn.send(std::string(c.length, ' ')));
    }
    auto answer = conn.read_answer(5s);
    ASSERT_TRUE(answer) << c.path << " " << c.length;
    EXPECT_EQ(answer->status, c.status) << c.path << " " << c.length;
  }

  // A chunked body is refused as soon as it passes the limit.
  RawConnection chunked(s.port());
  ASSERT_TRUE(chunked.send(
      request_head("POST", "/json", s.port(), json + "Transfer-Encoding: chunked\r\n")));
  int chunks = 0;
  // After each chunk the loop waits up to 50 ms for an answer, so a refusal is noticed before
  // another chunk goes out. The cap of 100 ends the loop if the server never refuses.
  while (chunks < 100 && !chunked.readable(50ms)) {
    // Chunk sizes are hexadecimal: 64 stands for 100 bytes.
    ASSERT_TRUE(chunked.send("64\r\n" + std::string(100, ' ') + "\r\n"));
    ++chunks;
  }
  auto answer = chunked.read_answer(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413);
  // Ten chunks bring exactly 1000 bytes, which is still allowed, and the eleventh makes 1100. The
  // count also shows that framing is not charged to the body: with 106 bytes on the wire for each
  // chunk, the tenth would already have reached 1060.
  EXPECT_EQ(chunks, 11);
}

TEST(HttpServer, AClientThatExpectsContinueIsToldToSendItsBody) {
  ServerSettings settings;
  settings.payload_limit = 100;
  Serving s(settings, {simple("POST", "/x", 200)});
  // The status of the first answer to a head that announces a body of `length` bytes.
  auto first_status = [&](RawConnection& conn, size_t length) {
    EXPECT_TRUE(conn.send(request_head(
        "POST", "/x", s.port(),
        "Expect: 100-continue\r\nContent-Length: " + std::to_string(length) + "\r\n")));
    auto answer = conn.read_answer(5s);
    // No answer becomes 0, which is not an HTTP status, so the comparison in the caller fails
    // instead of an empty optional being read.
    return answer ? answer->status : 0;
  };
  RawConnection conn(s.port());
  EXPECT_EQ(first_status(conn, 5), 100);
  // The body is sent only after the interim answer, as a client that waits for the invitation
  // would do. The final answer then comes as a second one on the same connection.
  ASSERT_TRUE(conn.send("12345"));
  auto answer = conn.read_answer(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Over the limit: refused at once, without the invitation.
  RawConnection large(s.port());
  EXPECT_EQ(first_status(large, 101), 413);
  // An HTTP/1.0 client knows no interim answer: it gets none and sends its body unasked.
  RawConnection old(s.port());
  ASSERT_TRUE(old.send("POST /x HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  // The server should stay silent until the body arrives, and silence can only be checked by
  // waiting a while.
  EXPECT_FALSE(old.readable(300ms));
  ASSERT_TRUE(old.send("12345"));
  auto old_answer = old.read_answer(5s);
  ASSERT_TRUE(old_answer);
  EXPECT_EQ(old_answer->status, 200);
}

// Requests whose Transfer-Encoding leaves the end of their body unknown, or names a coding the
// server does not decode, are refused and their connection closed: the bytes behind them, here a
// request of their own, never run. A plain chunked body keeps the connection.
TEST(HttpServer, TransferCodingsOtherThanChunkedAloneEndTheConnection) {
  // Counted on a server thread and read by the test, hence atomic; declared before the server
  // because the handler keeps a reference to it.
  std::atomic<int> smuggled{0};
  Route hidden = simple("POST", "/smuggled", 200);
  hidden.handler = [&](Request&, const PathParams&) -> Outcome {
    ++smuggled;
    return empty_response(200);
  };
  ServerSettings settings;
  settings.payload_limit = 100;
  Serving s(settings, {simple("POST", "/ping", 200), std::move(hidden)});
  // A complete and valid request: if the server misjudged where the faulty body ends and read on,
  // this would be parsed and counted.
  const std::string behind = request_head("POST", "/smuggled", s.port(), "Content-Length: 0\r\n");
  for (const testing::FaultyFraming& c : testing::faulty_framings("/ping", s.port(), "", behind)) {
    SCOPED_TRACE(c.what);
    RawConnection conn(s.port());
    ASSERT_TRUE(conn.send(c.request));
    auto answer = conn.read_answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_NE(answer->head.find("Connection: close\r\n"), std::string::npos) << answer->head;
    EXPECT_EQ(answer->body.rfind("{\"message\":\"", 0), 0u) << answer->body;
    // Nothing more comes: the connection ends without a second answer.
    EXPECT_EQ(conn.read_until_closed(5s), std::optional<std::string>(""));
  }
  // Each connection above was seen to close, so none of them can still be about to run the hidden
  // request.
  EXPECT_EQ(smuggled, 0);

  // A chunked body is read as such, and the request behind it is the next one.
  RawConnection chunked(s.port());
  ASSERT_TRUE(
      chunked.send(request_head("POST", "/ping", s.port(), "Transfer-Encoding: chunked\r\n") +
                   "5\r\nhello\r\n0\r\n\r\n" + behind));
  // The zero-length chunk ends the first body, so the bytes after it are a new request. The first
  // answer is for /ping, the second for /smuggled, and neither may announce a close.
  for (int i = 0; i < 2; ++i) {
    auto answer = chunked.read_answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->head.find("Connection: close"), std::string::npos);
  }
  // Also proves that the hidden route can be reached, so the zero above does not come from a route
  // that never worked.
  EXPECT_EQ(smuggled, 1);
}

// The refusals say what was wrong.
TEST(HttpServer, TransferCodingRefusalsNameTheCoding) {
  Serving s({}, {simple("POST", "/ping", 200)});
  struct Case {
    std::string version, coding, message;
  } cases[] = {
      {"1.1", "gzip",
       "The request's last transfer coding is 'gzip', not chunked: the end of its body cannot be "
       "known"},
      {"1.1", "",
       "The request's Transfer-Encoding names no coding: the end of its body cannot be "
       "known"},
      {"1.1", "br, chunked",
       "The request's transfer coding 'br' is not supported: a request body may only be chunked"},
      {"1.1", "chunked, chunked", "The request's Transfer-Encoding applies chunked more than once"},
      {"1.0", "chunked",
       "An HTTP/1.0 request cannot carry Transfer-Encoding: the end of its body cannot be known"},
  };
  for (const Case& c : cases) {
    RawConnection conn(s.port());
    // Only a head is sent, with no body behind it: the refusal has to come from the
    // Transfer-Encoding field alone.
    ASSERT_TRUE(conn.send("POST /ping HTTP/" + c.version + "\r\nTransfer-Encoding: " + c.coding +
                          "\r\n\r\n"));
    auto answer = conn.read_answer(5s);
    ASSERT_TRUE(answer) << c.coding;
    // The messages contain single quotes but no double quotes or backslashes, so the JSON can be
    // put together here without escaping.
    EXPECT_EQ(answer->body, "{\"message\":\"" + c.message + "\"}");
  }
}

TEST(HttpServer, AnOverLongTargetIs414AndOverLongFieldsAre431) {
  ServerSettings settings;
  settings.head_limit = 1024;
  Serving s(settings, {simple("GET", "/ping", 200)});
  // The request line is measured first, then the whole head. The first case is over 1024 bytes in
  // its request line alone: 414. The second has a short line and one huge field: 431. In the third
  // neither part is too long, but 916 bytes of request line and 212 of field make more than 1024
  // together: 431. The last comes to 943 bytes and is served.
  struct Case {
    std::string head;
    int status;
  } cases[] = {
      {"GET /" + std::string(2000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"GET /ping HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      {"GET /" + std::string(900, 'a') + " HTTP/1.1\r\nX-Filler: " + std::string(200, 'a') +
           "\r\n\r\n",
       431},
      {"GET /ping HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(900, 'a') + "\r\n\r\n", 200},
  };
  for (const Case& c : cases) {
    RawConnection conn(s.port());
    ASSERT_TRUE(conn.send(c.head));
    auto answer = conn.read_answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << c.head.substr(0, 40);
  }
}

// A target in absolute form is served when it names this server (scheme, host and port), and
// its authority stands for the Host field; any other is left as it came.
TEST(HttpServer, AnAbsoluteTargetForThisServerIsServed) {
  Route echo = simple("GET", "/echo", 200);
  echo.handler = [](Request& request, const PathParams&) -> Outcome {
    // Reports the URI, the Host field and the parsed query as the handler sees them, which shows
    // whether the target was reduced to path and query and whose authority won.
    std::string seen = request.uri + " " + request.header("Host").value_or("-");
    for (const auto& [key, value] : request.query) seen += " " + key + "=" + value;
    return json_response(seen);
  };
  Serving s({}, {std::move(echo), simple("GET", "/", 204)});
  const std::string port = std::to_string(s.port());
  // A neighbouring port that is certain to differ from the server's own; port 1 steps up because 0
  // is not a port a target could name.
  const std::string other_port = std::to_string(s.port() == 1 ? 2 : s.port() - 1);
  // An empty seen means that the body is not compared. A target with no path stands for the root,
  // with or without a query, hence 204. Leaving out the port means port 80 for http, which is not
  // this server's, so that target gets 404 like those with a wrong scheme, host or port, a user
  // part or a malformed port.
  struct Case {
    std::string target;
    int status;
    std::string seen;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/echo", 200, "/echo 127.0.0.1:" + port},
      {"HTTP://localhost:" + port + "/echo?a=1", 200, "/echo?a=1 localhost:" + port + " a=1"},
      {"http://[::1]:" + port + "/echo", 200, "/echo [::1]:" + port},
      {"http://127.0.0.1:" + port, 204, ""},
      {"http://127.0.0.1:" + port + "?a=1", 204, ""},
      {"/echo", 200, "/echo elsewhere.example"},
      {"http://elsewhere.example:" + port + "/echo", 404, ""},
      {"http://127.0.0.1:" + other_port + "/echo", 404, ""},
      {"http://127.0.0.1/echo", 404, ""},
      {"https://127.0.0.1:" + port + "/echo", 404, ""},
      {"http://user@127.0.0.1:" + port + "/echo", 404, ""},
      {"http://127.0.0.1:" + port + "x/echo", 404, ""},
  };
  for (const Case& c : cases) {
    RawConnection conn(s.port());
    // The Host field always names another host, so an echoed loopback authority can only have come
    // from the target.
    ASSERT_TRUE(conn.send("GET " + c.target + " HTTP/1.1\r\nHost: elsewhere.example\r\n\r\n"));
    auto answer = conn.read_answer(5s);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    if (!c.seen.empty()) {
      EXPECT_EQ(answer->body, c.seen) << c.target;
    }
  }
}

// Answers from 200 to 499 carry the time they were made; interim and server-error answers, and
// answers that bring their own, carry none of the server's.
TEST(HttpServer, AnswersThatSayWhatBecameOfTheRequestCarryADate) {
  Route own = simple("GET", "/own", 200);
  own.handler = [](Request&, const PathParams&) -> Outcome {
    Response r = empty_response(200);
    r.set_header("Date", "Sun, 06 Nov 1994 08:49:37 GMT");
    return r;
  };
  ServerSettings settings;
  settings.payload_limit = 10;
  Serving s(settings, {simple("GET", "/ok", 200), simple("GET", "/fail", 500),
                       simple("GET", "/moved", 304), simple("POST", "/ok", 200), std::move(own)});
  // Collects the value of every Date field, so that a duplicate is noticed too. The match is eight
  // bytes long, a line break and "Date: ", so the value starts at at + 8. Searching from at + 2
  // skips the line break just matched and finds the one that ends the value; it also lets that one
  // open a second Date field directly below.
  auto dates = [](const std::string& head) {
    std::vector<std::string> found;
    for (size_t at = head.find("\r\nDate: "); at != std::string::npos;
         at = head.find("\r\nDate: ", at + 2)) {
      found.push_back(head.substr(at + 8, head.find("\r\n", at + 2) - at - 8));
    }
    return found;
  };
  // The time of the answer, give or take the second it may have taken.
  auto now_or_just_before = [](const std::string& date) {
    // The clock is read after the answer has arrived, so the Date may lie slightly in the past but
    // not in the future. Dates have whole seconds, which is why complete strings can be compared.
    auto now = std::chrono::system_clock::now();
    return date == http_date(now) || date == http_date(now - 1s) || date == http_date(now - 2s);
  };
  // The cases cover answers from handlers, from the router (404 for a path nobody mounted) and
  // from the body limit (413 for 11 bytes over a limit of 10); the 500 alone must come without a
  // date.
  struct Case {
    std::string request;
    int status;
    bool dated;
  } cases[] = {
      {request_head("GET", "/ok", s.port()), 200, true},
      {request_head("HEAD", "/ok", s.port()), 200, true},
      {request_head("GET", "/moved", s.port()), 304, true},
      {request_head("GET", "/nothing", s.port()), 404, true},
      {request_head("POST", "/ok", s.port(), "Content-Length: 11\r\n"), 413, true},
      {request_head("GET", "/fail", s.port()), 500, false},
  };
  for (const Case& c : cases) {
    RawConnection conn(s.port());
    ASSERT_TRUE(conn.send(c.request));
    // For HEAD the reader must be told that no body follows; going by Content-Length it could wait
    // for bytes that never come.
    auto answer = conn.read_answer(5s, c.request.starts_with("HEAD"));
    ASSERT_TRUE(answer) << c.request;
    EXPECT_EQ(answer->status, c.status);
    auto found = dates(answer->head);
    ASSERT_EQ(found.size(), c.dated ? 1u : 0u) << answer->head;
    if (c.dated) {
      EXPECT_TRUE(now_or_just_before(found[0])) << found[0];
    }
  }
  RawConnection conn(s.port());
  // The one body byte is held back, so the interim answer is all there is to read. Comparing its
  // whole head shows that it carries no fields at all.
  ASSERT_TRUE(conn.send("POST /ok HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n"));
  auto interim = conn.read_answer(5s);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->head, "HTTP/1.1 100 Continue\r\n");
  RawConnection dated(s.port());
  ASSERT_TRUE(dated.send(request_head("GET", "/own", s.port())));
  auto answer = dated.read_answer(5s);
  ASSERT_TRUE(answer);
  // Comparing the full list checks two things: the handler's date is unchanged, and the server
  // added no second one.
  EXPECT_EQ(dates(answer->head), std::vector<std::string>{"Sun, 06 Nov 1994 08:49:37 GMT"});
}

TEST(HttpServer, AnAnswerToHeadCarriesTheLengthButNoBody) {
  Route text = simple("GET", "/text", 200);
  text.handler = [](Request&, const PathParams&) -> Outcome { return json_response("[1,2,3]"); };
  Serving s({}, {std::move(text)});
  RawConnection conn(s.port());
  // Both requests go out in one write, and the HEAD is answered by a route mounted for GET. Any
  // stray body bytes after the first answer would be read as the start of the second and spoil it.
  ASSERT_TRUE(
      conn.send(request_head("HEAD", "/text", s.port()) + request_head("GET", "/text", s.port())));
  auto head = conn.read_answer(5s, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The length is that of the body a GET would get: "[1,2,3]" has seven bytes.
  EXPECT_NE(head->head.find("Content-Length: 7"), std::string::npos);
  // The GET's answer follows at once: the HEAD answer sent no body bytes.
  auto get = conn.read_answer(5s);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "[1,2,3]");
}

// A body made of the given pieces; an empty piece is one that makes nothing this time. With
// `fail_at`, making that piece throws.
class Pieces : public BodyStream {
 public:
  // The default of -1 never equals the running index, which starts at 0, so such a stream does not
  // fail.
  explicit Pieces(std::vector<std::string> pieces, int fail_at = -1)
      : pieces_(std::move(pieces)), fail_at_(fail_at) {}
  // Appends one piece to out and returns true, also when the piece is empty; false means that the
  // body is complete.
  bool next(std::string& out) override {
    // Tested before the end of the list, so a fail_at equal to the number of pieces throws where
    // the stream would otherwise have reported its end.
    if (next_ == fail_at_) throw std::runtime_error("the piece cannot be made");
    if (next_ == static_cast<int>(pieces_.size())) return false;
    out += pieces_[static_cast<size_t>(next_++)];
    return true;
  }

 private:
  std::vector<std::string> pieces_;
  int fail_at_;
  int next_ = 0;
};

Route streaming(std::string path, std::vector<std::string> pieces, int fail_at = -1) {
  Route route = simple("GET", std::move(path), 200);
  route.handler = [pieces, fail_at](Request&, const PathParams&) -> Outcome {
    Response r = json_response("");
    // A stream is used up as it is read, so each request gets a new one with its own copy of the
    // pieces; a shared one would leave nothing for the second request.
    r.stream = std::make_shared<Pieces>(pieces, fail_at);
    return r;
  };
  return route;
}

TEST(HttpServer, StreamedBodiesGoInChunksAsTheyAreMade) {
  // The empty piece matters because a chunk of length zero ends a chunked body: if it were sent as
  // a chunk, the client would see just "[1". The piece of 100,000 blanks tests a large chunk among
  // tiny ones.
  const std::vector<std::string> pieces = {"[1", "", ",2", std::string(100'000, ' '), "]"};
  const std::string whole = "[1,2" + std::string(100'000, ' ') + "]";
  Serving s({}, {streaming("/stream", pieces), simple("GET", "/ping", 200)});

  // HTTP/1.1: chunks, one for every piece that made something, and the connection stays.
  RawConnection conn(s.port());
  // Three requests in one write: the later answers are readable only if the chunked body ends
  // exactly where it should and the connection stays open.
  ASSERT_TRUE(conn.send(request_head("GET", "/stream", s.port()) +
                        request_head("HEAD", "/stream", s.port()) +
                        request_head("GET", "/ping", s.port())));
  auto got = conn.read_answer(5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_NE(got->head.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(got->head.find("Content-Length"), std::string::npos);
  EXPECT_EQ(got->body, whole);
  // Five pieces, one of them empty, give four chunks; the closing chunk is not part of the count.
  EXPECT_EQ(got->chunks, 4);
  auto head = conn.read_answer(5s, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  auto ping = conn.read_answer(5s);  // follows at once: the HEAD answer sent no body bytes
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);

  // HTTP/1.0 knows no chunks: the body as it is, ended by the server closing the connection.
  RawConnection old(s.port());
  // The client asks to keep the connection, but with neither a length nor chunks the close is the
  // one sign that the body is over, so the server has to close anyway.
  ASSERT_TRUE(old.send("GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto all = old.read_until_closed(5s);
  ASSERT_TRUE(all);
  ASSERT_NE(all->find("\r\n\r\n"), std::string::npos);
  // The body starts four bytes after the start of the blank line that ends the head.
  EXPECT_EQ(all->substr(all->find("\r\n\r\n") + 4), whole);
  EXPECT_EQ(all->find("Transfer-Encoding"), std::string::npos);

  // An HTTP client reads it whole.
  testing::HttpClient client("127.0.0.1", s.port());
  auto r = client.Get("/stream");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, whole);
}

TEST(HttpServer, AStreamThatFailsCutsItsAnswerShort) {
  // The first stream throws before it has made anything. The second delivers both of its pieces
  // and throws at index 2, in place of reporting its end, so even an answer whose pieces were all
  // made must not look finished.
  Serving s({}, {streaming("/first", {"[1"}, 0), streaming("/later", {"[1", ",2"}, 2)});
  for (const char* path : {"/first", "/later"}) {
    RawConnection conn(s.port());
    ASSERT_TRUE(conn.send(request_head("GET", path, s.port())));
    // No last chunk comes: the client can tell the answer is not whole.
    EXPECT_FALSE(conn.read_answer(5s)) << path;
    EXPECT_TRUE(conn.closed_by_server(5s)) << path;
  }
}

TEST(HttpServer, SlowRoutesRunBesideShortOnesAndStopForClientsThatLeft) {
  // The handlers hold references to these three, so they stand before the server and outlive it.
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  std::atomic<bool> saw_gone{false};
  Route blocking = simple("GET", "/block", 200);
  blocking.slow = true;
  blocking.handler = [&](Request&, const PathParams&) -> Outcome {
    ++ran;
    // Waits for release at most 500 times 10 ms, so a failing test ends after about five seconds
    // instead of hanging in the join.
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(10ms);
    return empty_response(200);
  };
  Route waiting = simple("GET", "/wait", 200);
  waiting.slow = true;
  waiting.handler = [&](Request& request, const PathParams&) -> Outcome {
    // Leaves as soon as the client is known to be gone. After five seconds without that, the value
    // stored below is false and the test fails.
    for (int i = 0; i < 500 && !request.gone(); ++i) std::this_thread::sleep_for(10ms);
    saw_gone = request.gone();
    return empty_response(200);
  };
  ServerSettings settings;
  // With one thread of each kind there is no spare one to hide a mistake: a slow route run on the
  // I/O thread would leave nobody to answer /ping.
  settings.pool_threads = 1;
  settings.io_threads = 1;
  Serving s(settings, {std::move(blocking), std::move(waiting), simple("GET", "/ping", 200)});

  RawConnection first(s.port());
  ASSERT_TRUE(first.send(request_head("GET", "/block", s.port())));
  // Waits up to a second until the handler is really running. Before that the pool thread might
  // still be free, and the ping below would prove nothing.
  for (int i = 0; i < 200 && ran == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(ran, 1);
  // The only pool thread is taken; a short route on the only I/O thread is answered.
  testing::HttpClient client("127.0.0.1", s.port());
  auto ping = client.Get("/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  {
    // Queued behind the first, and its client goes away: it never runs.
    RawConnection left(s.port());
    ASSERT_TRUE(left.send(request_head("GET", "/block", s.port())));
    // Gives the server time to read the request and queue it before the client disconnects at the
    // end of the block.
    std::this_thread::sleep_for(50ms);
  }
  // The server must notice the disconnect while the pool thread is still busy; released too early,
  // that thread could pick up the queued request first.
  std::this_thread::sleep_for(50ms);
  release = true;
  auto done = first.read_answer(5s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  // Running, and its client goes away: the handler sees it.
  {
    RawConnection left(s.port());
    ASSERT_TRUE(left.send(request_head("GET", "/wait", s.port())));
    // Time for the handler to start, so that the client leaves while it is running and not while
    // it is queued.
    std::this_thread::sleep_for(100ms);
  }
  for (int i = 0; i < 500 && !saw_gone; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(saw_gone);
  // Still one: the pool thread has since run a later request, so the abandoned one was dropped and
  // not merely delayed.
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace zv::http
