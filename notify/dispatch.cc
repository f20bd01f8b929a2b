/*
 * Turns a parsed command line into one run: it picks the port, creates the client, stores client
 * and hostname in the service globals, then either sends one check-in or hands over to
 * start_service. The check-in functions take no client argument, so make_client has to succeed
 * before they are called. The service path does its own setup because its configuration is loaded
 * first and then adjusted with the connected client.
 */
#include "notify/dispatch.h"

#include "notify/category_times.h"
#include "notify/checkin.h"
#include "notify/config.h"
#include "notify/queue.h"
#include "notify/service.h"
#include "notify/service_globals.h"
#include "platform/log.h"

namespace zv::notify {
namespace {

std::expected<const ZvClient*, NotifyError> make_client(uint16_t port, const char* name) {
  auto client = ZvClient::create(port, name);
  if (!client) return std::unexpected("Failed to create client: " + client.error().text());
  // Taken before the move below, after which the local client must not be used.
  std::string host = client->hostname();
  set_zv_client(std::move(*client));
  set_hostname(std::move(host));
  return zv_client();
}

NotificationSink queue_sink() {
  return [](const std::string& t, const std::string& m) { return queue_notification(t, m); };
}

}  // namespace

uint16_t effective_port(const Cli& cli) {
  // Only presence is tested, so an explicit port of 0 also wins over the testing flags.
  if (cli.port) return *cli.port;
  // A check-in ignores the top-level flag: cli.testing true with its own testing false gives 5600.
  if (cli.command && cli.command->kind != CliCommandKind::kStart) {
    return cli.command->testing ? 5666 : 5600;
  }
  return cli.testing ? 5666 : 5600;
}

std::expected<void, NotifyError> send_detailed_checkin() {
  const std::string title = "Detailed Time Summary";
  platform::logger("zv_notify")->info("Sending detailed checkin: {}", title);
  auto map = category_times(std::nullopt, 2);
  if (!map) return std::unexpected(map.error());
  auto entries = top_categories(*map, 10);
  if (entries.empty()) return {};
  // Emoji are added after ranking, so top_categories works on the plain names.
  for (auto& entry : entries) entry.first = category_with_emoji(entry.first);
  return queue_notification(title, checkin_body(entries));
}

std::expected<void, NotifyError> dispatch_command(const Cli& cli,
                                                  const IntakeServerFactory& intake) {
  set_output_only(cli.output_only);
  CliCommandKind kind = cli.command ? cli.command->kind : CliCommandKind::kStart;
  if (kind != CliCommandKind::kStart) {
    auto client = make_client(effective_port(cli), "zv-notify-checkin");
    if (!client) return std::unexpected(client.error());
    if (kind == CliCommandKind::kCheckin) {
      return send_checkin("Time today", std::nullopt, queue_sink());
    }
    return send_detailed_checkin();
  }
  auto config = load_config(cli.config);
  if (!config) return std::unexpected(config.error());
  auto client = ZvClient::create(effective_port(cli), "zv-notify");
  if (!client) return std::unexpected("Failed to create client: " + client.error().text());
  // The info is dropped; a server that fails to answer ends the start here.
  if (auto info = client->get_info(); !info) return std::unexpected(info.error().text());
  NotificationConfig in_force = apply_server_config(*client, std::move(*config));
  std::string host = client->hostname();
  set_zv_client(std::move(*client));
  set_hostname(host);
  return start_service(std::move(host), std::move(in_force), intake);
}

}  // namespace zv::notify
