/*
 * Answers HTTP requests for settings by translating them into calls on the datastore's key-value
 * rows. The handlers for one setting first turn the path key into a row key through settings_key,
 * then call the store and map its errors to HTTP answers. Stored text is parsed again on each
 * read, so a row that is not JSON gives a 500 instead of being passed on. Writing or deleting the
 * privacy filters also makes the datastore reload its rules, after the row itself has changed.
 */
#include "server/endpoints/settings_routes.h"

#include "datastore/privacy_filter.h"
#include "models/json.h"
#include "platform/log.h"

namespace zv::server::endpoints {
namespace {

using http::Outcome;
using http::PathParams;
using http::Request;

auto log() { return platform::logger("zv_server::endpoints::settings"); }

// The list route's "settings.%" pattern and the two comparisons with "settings.privacy_filters"
// spell this prefix out again, so a change here has to be made there too.
constexpr std::string_view kPrefix = "settings.";

// Takes the full row key, prefix included. The parser's detail goes to the log only; the client
// learns just which row is broken.
Outcome stored_value_broken(const std::string& key, const models::JsonError& error) {
  log()->error("The stored value of '{}' is not valid JSON: {}", key, error.text());
  return to_response({500, "The stored value of '" + key + "' is not valid JSON"});
}

}  // namespace

// The limit applies to the key before the prefix is added, so the longest row key is 9 + 127 = 136
// bytes. An empty key is not refused.
std::expected<std::string, HttpErrorJson> settings_key(std::string_view key) {
  if (key.size() > 127) return std::unexpected(HttpErrorJson{400, "Too long key"});
  return std::string(kPrefix) + std::string(key);
}

// Each handler holds its own copy of the shared pointer, which keeps the state alive for as long
// as the routes exist.
std::vector<http::Route> settings_routes(std::shared_ptr<const ServerState> state) {
  std::vector<http::Route> routes;
  routes.push_back(http::Route{
      .name = "settings_get",
      .method = "GET",
      .path = "/",
      .format = http::BodyFormat::kNone,
      .handler = [state](Request&, const PathParams&) -> Outcome {
        auto rows = state->datastore.get_key_values("settings.%");
        if (!rows) return to_response(datastore_error_to_http(std::move(rows.error())));
        models::Json all = models::Json::object();
        for (const auto& [key, text] : *rows) {
          // Cuts the prefix once, from the front: the row "settings.settings.twice" is listed as
          // "settings.twice".
          std::string name = key.starts_with(kPrefix) ? key.substr(kPrefix.size()) : key;
          auto value = models::parse_json(text);
          // One broken row fails the whole list, so the client does not get a partial object that
          // looks complete.
          if (!value) return stored_value_broken(key, value.error());
          all[name] = std::move(*value);
        }
        return http::json_response(models::json_to_string(all));
      }});
  routes.push_back(
      http::Route{.name = "setting_get",
                  .method = "GET",
                  .path = "/<key>",
                  .format = http::BodyFormat::kNone,
                  .handler = [state](Request&, const PathParams& p) -> Outcome {
                    auto key = settings_key(p.get("key"));
                    if (!key) return to_response(std::move(key.error()));
                    auto text = state->datastore.get_key_value(*key);
                    if (!text) {
                      // A setting that was never stored is no error here: the client gets "null",
                      // the same body as for a stored null.
                      if (text.error().kind == datastore::DatastoreErrorKind::NoSuchKey) {
                        return http::json_response("null");
                      }
                      return to_response(datastore_error_to_http(std::move(text.error())));
                    }
                    auto value = models::parse_json(*text);
                    if (!value) return stored_value_broken(*key, value.error());
                    return http::json_response(models::json_to_string(*value));
                  }});
  routes.push_back(
      http::Route{.name = "setting_set",
                  .method = "POST",
                  .path = "/<key>",
                  .format = http::BodyFormat::kJson,
                  .handler = [state](Request& request, const PathParams& p) -> Outcome {
                    // The body is read before the key is checked, so a request with both a bad
                    // body and a too long key is answered for its body.
                    auto value = read_json_body(request, models::parse_json, "Value");
                    if (!value) return std::move(value.error());
                    auto key = settings_key(p.get("key"));
                    if (!key) return to_response(std::move(key.error()));
                    // The same serialised text is checked as rules and then stored, so what passed
                    // the check is exactly what the row holds.
                    std::string text = models::json_to_string(*value);
                    bool privacy = *key == "settings.privacy_filters";
                    if (privacy) {
                      // Checked ahead of the write, so refused rules leave the earlier row and the
                      // active filters as they were.
                      auto rules = datastore::parse_privacy_filter_rules(text);
                      if (!rules) {
                        std::string message = "Invalid privacy filters: " + rules.error().text();
                        log()->warn("{}", message);
                        return to_response({400, std::move(message)});
                      }
                    }
                    auto stored = state->datastore.set_key_value(*key, text);
                    if (!stored)
                      return to_response(datastore_error_to_http(std::move(stored.error())));
                    // Has to follow the write, or the reload would run while the old row is still
                    // in place. Its result is dropped: the 201 speaks for the write alone.
                    if (privacy) (void)state->datastore.reload_privacy_filters();
                    return http::empty_response(201);
                  }});
  routes.push_back(http::Route{.name = "setting_delete",
                               .method = "DELETE",
                               .path = "/<key>",
                               .format = http::BodyFormat::kNone,
                               .handler = [state](Request&, const PathParams& p) -> Outcome {
                                 auto key = settings_key(p.get("key"));
                                 if (!key) return to_response(std::move(key.error()));
                                 auto deleted = state->datastore.delete_key_value(*key);
                                 if (!deleted) {
                                   return to_response(
                                       datastore_error_to_http(std::move(deleted.error())));
                                 }
                                 // Removing the row is not enough to end the filtering; the
                                 // datastore has to reload for the deleted rules to stop applying.
                                 if (*key == "settings.privacy_filters") {
                                   (void)state->datastore.reload_privacy_filters();
                                 }
                                 return http::empty_response(200);
                               }});
  return routes;
}

}  // namespace zv::server::endpoints
