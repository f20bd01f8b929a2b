// zv-notify: the notification program beside zv-desktop.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "http/http_server.h"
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
  void serve() override {
    auto served = server_->serve();
    if (!served)
      zv::platform::logger("zv_notify")->error("HTTP server error: {}", served.error().message);
  }
  void stop() override { server_->stop(); }

 private:
  std::unique_ptr<zv::http::HttpServer> server_;
};

std::expected<std::unique_ptr<IntakeServer>, zv::notify::NotifyError> make_intake_server(
    const std::string& address, uint16_t port, IntakeHandler handler) {
  namespace http = zv::http;
  auto route = [handler](http::Request& request, const http::PathParams&) -> http::Outcome {
    IntakeRequest in;
    in.method = request.method;
    in.target = request.uri;
    std::optional<std::string> host = request.header("Host");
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
    return std::unexpected(mounted.error().message);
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
  if (!bound) return std::unexpected(bound.error().message);
  return std::make_unique<HttpIntakeServer>(std::move(server));
}

int run(int argc, char** argv) {
  CLI::App app{
      "Zorvek notification service\n\n"
      "Provides desktop notifications for time tracking data from Zorvek.\n"
      "Use --output-only to print notifications to stdout instead of showing desktop "
      "notifications (useful for scripting or integration with other tools(zv-desktop)).",
      "zv-notify"};
  app.set_version_flag("-V,--version", "0.2.0");
  zv::notify::Cli cli;
  std::string config;
  int port = -1;
  app.add_flag("-v,--verbose", cli.verbose, "Verbose logging");
  app.add_option("-c,--config", config, "Path to custom configuration file")->option_text("CONFIG");
  app.add_flag("--testing", cli.testing, "Testing mode (port 5666)");
  app.add_option("--port", port, "Port to connect to Zorvek server")
      ->check(CLI::Range(0, 65535))
      ->option_text("PORT");
  app.add_flag("-o,--output-only", cli.output_only,
               "Only print JSON to stdout, no desktop notifications");
  auto* start = app.add_subcommand(
      "start",
      "Start the notification service (use --output-only to print notifications instead of "
      "showing them)");
  bool checkin_testing = false;
  bool detailed_testing = false;
  auto* checkin = app.add_subcommand(
      "checkin",
      "Send a summary notification (use --output-only to print to stdout instead of showing "
      "notification)");
  checkin->add_flag("--testing", checkin_testing, "Testing mode");
  auto* detailed = app.add_subcommand(
      "checkin-detailed",
      "Send a detailed summary with all category levels (parent and leaf categories)");
  detailed->add_flag("--testing", detailed_testing, "Testing mode");
  auto* help =
      app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  app.require_subcommand(0, 1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  if (help->parsed()) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  }
  if (!config.empty() || app.count("--config") > 0) cli.config = config;
  if (port >= 0) cli.port = static_cast<uint16_t>(port);
  if (start->parsed()) cli.command = zv::notify::CliCommand{zv::notify::CliCommandKind::kStart};
  if (checkin->parsed()) {
    cli.command = zv::notify::CliCommand{zv::notify::CliCommandKind::kCheckin, checkin_testing};
  }
  if (detailed->parsed()) {
    cli.command =
        zv::notify::CliCommand{zv::notify::CliCommandKind::kCheckinDetailed, detailed_testing};
  }

  if (auto logging = zv::notify::setup_logging(cli.verbose); !logging) {
    std::fprintf(stderr, "Error: %s\n", logging.error().message.c_str());
    return 1;
  }
  auto log = zv::platform::logger("zv_notify");
  log->info("Starting...");
  auto result = zv::notify::dispatch_command(cli, &make_intake_server);
  if (!result) {
    log->error("Fatal error: {}", result.error().message);
    std::fprintf(stderr, "Error: %s\n", result.error().message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::system_error& e) {
    // A thread that cannot be created.
    std::fprintf(stderr, "Error: failed to spawn thread: %s\n", e.what());
    return 1;
  }
}
