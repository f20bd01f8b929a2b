// zv-notify: the notification program beside zv-desktop.
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "http/http_server.h"
#include "notify/command_line.h"
#include "notify/dispatch.h"
#include "notify/logging.h"
#include "platform/log.h"

namespace {

using zv::notify::IntakeAnswer;
using zv::notify::IntakeHandler;
using zv::notify::IntakeRequest;
using zv::notify::IntakeServer;

// The intake over the project's HTTP server: every request of every path reaches the handler.
class HttpIntakeServer final : public IntakeServer {
 public:
  explicit HttpIntakeServer(std::unique_ptr<zv::http::HttpServer> server)
      : server_(std::move(server)) {}
  // The interface returns nothing, so a serving error goes to the log and the caller sees only
  // that serving has ended.
  void serve() override {
    auto served = server_->serve();
    if (!served)
      zv::platform::logger("zv_notify")->error("HTTP server error: {}", served.error().text());
  }
  void stop() override { server_->stop(); }

 private:
  std::unique_ptr<zv::http::HttpServer> server_;
};

// Passed to dispatch_command as the factory for the intake. Mount and bind errors come back as
// text, so a caller that receives a server holds one that is already bound and needs only serve().
std::expected<std::unique_ptr<IntakeServer>, zv::notify::NotifyError> make_intake_server(
    const std::string& address, uint16_t port, IntakeHandler handler) {
  namespace http = zv::http;
  // The handler is captured by copy, since the route is stored in the router and is called after
  // this function has returned.
  auto route = [handler](http::Request& request, const http::PathParams&) -> http::Outcome {
    IntakeRequest in;
    in.method = request.method;
    in.target = request.uri;
    std::optional<std::string> host = request.header("Host");
    // Without a Host header in.host keeps its initial value. For Origin only the presence is
    // passed on, not the text.
    if (host) in.host = *host;
    in.has_origin = request.header("Origin").has_value();
    in.body = request.body;
    IntakeAnswer answer = handler(in);
    http::Response response;
    response.status = answer.status;
    response.body = std::move(answer.body);
    response.set_header("Content-Type", "text/plain; charset=utf-8");
    return response;
  };
  http::Router router;
  if (auto mounted = router.mount("/", {{"", "*", "/<path..>", http::BodyFormat::kNone, 0, route}});
      !mounted) {
    return std::unexpected(mounted.error().text());
  }
  http::ServerSettings settings;
  settings.address = address;
  settings.port = port;
  // Bodies beyond the intake's 64 KiB are cut by the intake; the transport's own limit is wider.
  settings.payload_limit = 1 << 20;
  settings.io_threads = 1;
  settings.pool_threads = 1;
  auto server = std::make_unique<http::HttpServer>(settings, std::move(router),
                                                   std::vector<std::unique_ptr<http::Hook>>{});
  auto bound = server->bind();
  // Binding here and not in serve() lets a bind failure reach the caller as an error instead of a
  // mere log record.
  if (!bound) return std::unexpected(bound.error().text());
  return std::make_unique<HttpIntakeServer>(std::move(server));
}

// Returns the exit code. The command line is parsed first because it decides the log level, and
// because an early exit then touches no log file. A logging failure can only be printed; a later
// fatal error is both logged and printed.
int run(int argc, char** argv) {
  auto parsed = zv::notify::parse_command_line(argc, argv);
  // The result holds either an exit or a Cli. The exit must be ruled out first, as std::get on the
  // other alternative would throw.
  if (auto* exit = std::get_if<zv::cli::CliExit>(&parsed)) return zv::cli::print_exit(*exit);
  zv::notify::Cli cli = std::get<zv::notify::Cli>(std::move(parsed));

  if (auto logging = zv::notify::setup_logging(cli.verbose); !logging) {
    std::fprintf(stderr, "Error: %s\n", logging.error().text().c_str());
    return 1;
  }
  auto log = zv::platform::logger("zv_notify");
  log->info("Starting...");
  auto result = zv::notify::dispatch_command(cli, &make_intake_server);
  if (!result) {
    log->error("Fatal error: {}", result.error().text());
    std::fprintf(stderr, "Error: %s\n", result.error().text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// std::thread reports a failed start by throwing std::system_error. Catching it here gives exit
// code 1 in place of a call to std::terminate.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::system_error& e) {
    // A thread that cannot be created.
    std::fprintf(stderr, "Error: failed to spawn thread: %s\n", e.what());
    return 1;
  }
}
