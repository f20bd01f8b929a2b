/*
 * Splits the address in an event's data into four more keys, writing them only after each check
 * has passed, so an event is either given all four or left untouched.
 */
#include "transform/split_url.h"

#include <string>
#include <string_view>

#include "transform/url/url.h"

namespace zv::transform {
namespace {

std::string_view strip_www(std::string_view host) {
  constexpr std::string_view kWww = "www.";
  while (host.starts_with(kWww)) host.remove_prefix(kWww.size());
  return host;
}

}  // namespace

void split_url_events(models::Event& event) {
  if (!event.data.is_object()) return;
  auto it = event.data.find("url");
  if (!it || !it->is_string()) return;
  std::expected<url::Url, url::UrlError> parsed = url::parse_url(it->get_ref<const std::string&>());
  if (!parsed) return;

  // Only a missing host falls back to the scheme; a host that is present but empty gives an empty
  // domain.
  std::string domain(parsed->host ? strip_www(*parsed->host) : std::string_view(parsed->scheme));
  event.data["$protocol"] = parsed->scheme;
  event.data["$domain"] = std::move(domain);
  event.data["$path"] = parsed->path();
  event.data["$params"] = parsed->query.value_or("");
}

void split_url_events(std::vector<models::Event>& events) {
  for (models::Event& event : events) split_url_events(event);
}

}  // namespace zv::transform
