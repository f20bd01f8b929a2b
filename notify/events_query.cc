/*
 * Builds and runs the desktop events query for one host. A caller may fetch the always-active
 * pattern, passes it to host_events_query with its own closing lines, and gives the resulting text
 * to run_events_query. The bucket ids come from the same two helpers when the query is built and
 * when an error is examined, so both must be given the same host.
 */
#include "notify/events_query.h"

#include <fmt/format.h>

#include "client/canonical_query.h"
#include "notify/classes.h"
#include "notify/service_globals.h"
#include "platform/log.h"

namespace zv::notify {

std::optional<std::string> always_active_pattern(spdlog::level::level_enum failure_level) {
  const ZvClient* client = zv_client();
  if (!client) return std::nullopt;
  auto value = client->get_setting("always_active_pattern");
  if (!value) {
    platform::logger("zv_notify")
        ->log(failure_level, "Failed to fetch always_active_pattern: {}", value.error().text());
    return std::nullopt;
  }
  // A setting that was never stored reads as null, so it ends here as no pattern, without a log
  // line.
  if (!value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::expected<std::string, NotifyError> host_events_query(const std::string& host,
                                                          const std::optional<std::string>& pattern,
                                                          std::string_view tail) {
  client::WindowAfk params;
  params.window_bucket_id = window_bucket_id(host);
  params.afk_bucket_id = afk_bucket_id(host);
  params.always_active_pattern = pattern;
  params.common.class_rules = load_classes();
  params.common.afk_filter = true;
  params.common.audible_as_active = true;
  auto base = client::canonical_events_query(params);
  if (!base) return std::unexpected(NotifyError(base.error().text()));
  // The tail works on what the canonical query leaves behind, so it has to come last.
  return fmt::format("{}\n{}", *base, tail);
}

std::string window_bucket_id(const std::string& host) { return "zv-watcher-window_" + host; }

std::string afk_bucket_id(const std::string& host) { return "zv-watcher-afk_" + host; }

std::expected<std::vector<models::Json>, NotifyError> run_events_query(
    const ZvClient& client, const std::string& host, const std::string& text,
    const models::TimeInterval& period) {
  auto reply = client.run_query(text, {period});
  if (reply) return std::move(*reply);
  const client::ClientError& error = reply.error();
  std::string window = window_bucket_id(host);
  std::string afk = afk_bucket_id(host);
  // The server quotes the bucket it did not find: "Failed to find bucket matching filter '…'".
  auto names = [&](const std::string& id) {
    // The quotes are part of the search, so the id for host "pc" does not match inside the quoted
    // id for host "pc2".
    return error.cause.find("'" + id + "'") != std::string::npos;
  };
  // Both tests are needed: a status error about something else, such as a bad query, keeps the
  // client's own text below.
  if (error.kind == client::ClientError::Kind::kStatus && (names(window) || names(afk))) {
    return std::unexpected(NotifyError(fmt::format(
        "The server has no bucket {} or {}, which a window watcher and an AFK watcher record: {}",
        window, afk, error.cause)));
  }
  return std::unexpected(NotifyError(error.text()));
}

}  // namespace zv::notify
