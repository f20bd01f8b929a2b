/*
 * Tests HttpServer from the hook order up to real connections on the loopback address. The hook
 * test calls handle() directly and needs no socket. Those that send requests bind first, to learn
 * the free port the system chose, then run serve() on a second thread, and finally call stop()
 * before joining that thread. The last two tests never accept a connection: they look only at
 * binding and stopping.
 */
#include "server/http/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "server/testing/http_client.h"

namespace zv::server::http {
namespace {

// A hook that records the order of its steps and may reroute.
class Recorder : public Hook {
 public:
  Recorder(std::string name, std::vector<std::string>* log, bool reroute)
      : name_(std::move(name)), log_(log), reroute_(reroute) {}
  std::string_view name() const override { return name_; }
  void on_request(Request& r) override {
    // Logged before the rewrite below, so a rerouting hook records the request as it reached it,
    // and only later hooks see the new one.
    log_->push_back(name_ + ":request:" + r.method + " " + r.uri);
    if (reroute_) {
      r.method = "GET";
      r.set_uri("/denied");
    }
  }
  void on_response(const Request&, Response& response) override {
    log_->push_back(name_ + ":response:" + std::to_string(response.status));
  }

 private:
  std::string name_;
  // Not owned: the vector must outlive the server that holds this hook.
  std::vector<std::string>* log_;
  bool reroute_;
};

Route simple(std::string method, std::string path, int status) {
  Route r;
  // Copies the path for the name first, because the path is moved from two lines further down.
  r.name = path;
  r.method = std::move(method);
  r.path = std::move(path);
  r.handler = [status](Request&, const PathParams&) -> Outcome { return empty_response(status); };
  return r;
}

// Hook "b" turns POST /x into GET /denied. "a" has already run and sees the original, "c" sees the
// new request, and the router answers 403 instead of the 200 of /x. The response hooks run in the
// same order a, b, c, not in reverse.
TEST(HttpServer, HooksRunInAttachOrderAroundTheRouter) {
  std::vector<std::string> log;
  Router router;
  ASSERT_TRUE(router.mount("/", {simple("GET", "/denied", 403), simple("POST", "/x", 200)}));
  std::vector<std::unique_ptr<Hook>> hooks;
  hooks.push_back(std::make_unique<Recorder>("a", &log, false));
  hooks.push_back(std::make_unique<Recorder>("b", &log, true));
  hooks.push_back(std::make_unique<Recorder>("c", &log, false));
  HttpServer server({}, std::move(router), std::move(hooks));
  Request request;
  request.method = "POST";
  request.set_uri("/x?q=1");
  // handle() neither binds nor ignites, so the on_ignite step of the hooks plays no part here.
  EXPECT_EQ(server.handle(request).status, 403);
  EXPECT_EQ(log, (std::vector<std::string>{"a:request:POST /x?q=1", "b:request:POST /x?q=1",
                                           "c:request:GET /denied", "a:response:403",
                                           "b:response:403", "c:response:403"}));
}

// Opens a keep-alive connection, makes one request and leaves the connection open and idle.
int idle_keep_alive_connection(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -1;
  const char request[] = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
  // The size is reduced by one to leave out the terminating NUL of the literal, which is not part
  // of the request.
  if (::send(fd, request, sizeof(request) - 1, 0) < 0) return -1;
  char buffer[512];
  // Waiting for the answer proves that a worker has taken up this connection; a mere connect could
  // still be sitting in the listen backlog.
  if (::recv(fd, buffer, sizeof(buffer), 0) <= 0) return -1;
  return fd;
}

TEST(HttpServer, IdleKeepAliveClientsDoNotHoldOffANewClient) {
  Router router;
  ASSERT_TRUE(router.mount("/", {simple("GET", "/ping", 200)}));
  // Keeps the default of 128 threads. The 40 idle connections below hold one each, which leaves 88
  // for the new client; a pool of 40 or fewer would make it wait.
  ServerSettings settings;
  settings.keep_alive_seconds = 120;  // idle connections would hold their threads for minutes
  HttpServer server(settings, std::move(router), {});
  auto port = server.bind();
  ASSERT_TRUE(port.has_value()) << port.error();
  // The socket already listens after bind(), so clients may connect before this thread reaches its
  // accept loop; their connections wait in the backlog.
  std::thread serving([&] { (void)server.serve(); });
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    int fd = idle_keep_alive_connection(*port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  server::testing::HttpClient client("127.0.0.1", *port);
  // A client stuck behind the idle connections would run into this timeout of 20 seconds, well
  // before the 120 seconds that would free a thread, and fail the test.
  client.set_read_timeout(20);  // far below the idle connections' keep-alive time
  auto r = client.Get("/ping");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Closed before the stop, so the workers see their connections end and need not wait for the
  // keep-alive time to run out.
  for (int fd : idle) ::close(fd);
  server.stop();
  serving.join();
}

TEST(HttpServer, BodiesOverTheLimitAnswer413) {
  Router router;
  // Despite its name this route ignores the body and answers 200, so the status depends only on
  // whether the server let the body through.
  Route echo = simple("POST", "/echo", 200);
  ASSERT_TRUE(router.mount("/", {std::move(echo)}));
  ServerSettings settings;
  settings.payload_limit = 100;
  HttpServer server(settings, std::move(router), {});
  auto port = server.bind();
  ASSERT_TRUE(port.has_value()) << port.error();
  std::thread serving([&] { (void)server.serve(); });
  server::testing::HttpClient client("127.0.0.1", *port);
  // The limit is inclusive: 100 bytes pass, and one more is refused while the body is being read,
  // before the router is asked.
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
    // The server puts a multipart form into parts and other bodies into body, so text before the
    // "|" comes from a form and text after it from a plain body.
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
  server::testing::HttpClient client("127.0.0.1", *port);
  // The names are deliberately out of alphabetical order. A map sorted by name would give alpha,
  // buckets, buckets.json, zeta, so the expected answer can come only from the order of sending.
  server::testing::FormItems items = {{"zeta", "1", "", ""},
                                           {"buckets.json", "2", "b.json", "application/json"},
                                           {"buckets", "3", "", ""},
                                           {"alpha", "4", "", ""}};
  auto form = client.Post("/echo", items);
  ASSERT_TRUE(form);
  // Nothing follows the "|", because the content of a form is not copied into the body as well.
  EXPECT_EQ(form->body, "zeta=1;buckets.json=2;buckets=3;alpha=4;|");
  auto plain = client.Post("/echo", "{\"a\":1}", "application/json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "|{\"a\":1}");
  // A DELETE without a body goes through the plain handler rather than the one with a content
  // reader, and must still reach its route.
  auto bodiless = client.Delete("/echo");
  ASSERT_TRUE(bodiless);
  EXPECT_EQ(bodiless->status, 200);
  // The boundary named in the header does not occur in the body, so reading the form fails and the
  // server answers 400 without calling the route.
  auto broken = client.Post("/echo", "no boundary here", "multipart/form-data; boundary=xyz");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  server.stop();
  serving.join();
}

// Every path reaches the hooks and the router, whatever characters it decodes to.
TEST(HttpServer, EveryDecodedPathReachesTheRouter) {
  Router router;
  // Echoes the decoded path segment, so the comparison shows both that the route was reached and
  // that the characters arrived unchanged.
  Route echo;
  echo.name = "echo";
  echo.method = "GET";
  echo.path = "/<id>";
  echo.handler = [](Request&, const PathParams& p) -> Outcome {
    Response response = empty_response(200);
    response.body = p.get("id");
    return response;
  };
  ASSERT_TRUE(router.mount("/", {std::move(echo)}));
  HttpServer server({}, std::move(router), {});
  auto port = server.bind();
  ASSERT_TRUE(port.has_value()) << port.error();
  std::thread serving([&] { (void)server.serve(); });
  server::testing::HttpClient client("127.0.0.1", *port);
  const std::string long_id(8000, 'a');
  struct Case {
    std::string path;
    std::string body;
  };
  // The line breaks are characters that "." in a regular expression does not match. The NUL case
  // gives its length of 3 explicitly, since a string built from the bare literal would end at the
  // NUL and hold just "x".
  const Case cases[] = {{"/a%0Ab", "a\nb"},
                        {"/a%0D%0Ab", "a\r\nb"},
                        {"/x%00y", std::string("x\0y", 3)},
                        {"/" + long_id, long_id}};
  for (const auto& c : cases) {
    auto r = client.Get(c.path.c_str());
    // Cut to 20 characters to keep the path of 8001 characters out of the failure message.
    ASSERT_TRUE(r) << c.path.substr(0, 20);
    EXPECT_EQ(r->status, 200) << c.path.substr(0, 20);
    EXPECT_EQ(r->body, c.body) << c.path.substr(0, 20);
  }
  server.stop();
  serving.join();
}

TEST(HttpServer, ASecondServerCannotShareThePort) {
  Router first_routes;
  ASSERT_TRUE(first_routes.mount("/", {simple("GET", "/ping", 200)}));
  // Bound but never served: holding the socket is enough to keep others off the port.
  HttpServer first({}, std::move(first_routes), {});
  auto port = first.bind();
  ASSERT_TRUE(port.has_value()) << port.error();
  ServerSettings same;
  // A fixed port makes bind() ask for exactly this one, where the default 0 would find another
  // free port and succeed.
  same.port = *port;
  HttpServer second(same, Router(), {});
  EXPECT_FALSE(second.bind().has_value());
  // A plain socket asking to share the port is refused as well.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // SO_REUSEPORT shares a port only if every socket bound to it has set the option. The bind below
  // would succeed if the server's own socket had it too.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(*port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  first.stop();
}

// The first stop() only records that the server is stopped, as nothing is serving yet. serve()
// then finds that mark and returns success at once instead of blocking. The second stop() returns
// early, as does the one in the destructor.
TEST(HttpServer, StopBeforeServeAndTwice) {
  HttpServer server({}, Router(), {});
  ASSERT_TRUE(server.bind().has_value());
  server.stop();
  EXPECT_TRUE(server.serve().has_value());
  server.stop();
}

}  // namespace
}  // namespace zv::server::http
