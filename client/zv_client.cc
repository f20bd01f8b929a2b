#include "client/zv_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <mutex>

#include "client/answer_text.h"
#include "client/wait_for_server.h"
#include "models/json_forms.h"
#include "platform/hostname.h"
#include "transform/url/ip_address.h"

namespace zv::client {
namespace {

using models::Bucket;
using models::BucketMap;
using models::Event;
using models::Info;

constexpr long kRequestLimitMs = 120'000;
constexpr long kMaxRedirects = 10;

bool is_loopback_host(const transform::url::Url& url) {
  const std::string& host = *url.host;
  if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]") return true;
  // An IPv4 host is serialised as dotted decimal: 127.0.0.0/8 is loopback.
  return transform::url::ends_in_number(host) && transform::url::parse_ipv4(host) &&
         host.starts_with("127.");
}

// One answer: status and headers, and the body when the operation reads it.
struct Answer {
  std::string body;
  std::string content_type;
};

enum class BodyUse { kRead, kDrop };

// What curl reports while a transfer runs.
struct Transfer {
  BodyUse use = BodyUse::kDrop;
  long status = 0;
  std::optional<std::string> reason;
  bool headers_done = false;
  std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a redirect or an interim answer): "HTTP/1.1 404 Not Found".
    t->headers_done = false;
    t->reason.reset();
    t->status = 0;
    std::string_view rest =
        line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    std::from_chars(rest.data(), rest.data() + rest.size(), t->status);
    size_t space = rest.find(' ');
    if (space != std::string_view::npos) {
      std::string_view reason = rest.substr(space + 1);
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) {
        reason.remove_suffix(1);
      }
      if (!reason.empty()) t->reason = std::string(reason);
    }
  } else if (line == "\r\n" || line == "\n") {
    if (t->status >= 200) t->headers_done = true;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Error answers and answers the operation drops are not kept.
  if (t->use == BodyUse::kRead && (t->status < 400 || t->status > 599)) {
    t->body.append(data, size * count);
  }
  return size * count;
}

ClientError with_url(ClientError::Kind kind, std::string url, std::string cause) {
  ClientError e;
  e.kind = kind;
  e.url = std::move(url);
  e.cause = std::move(cause);
  return e;
}

template <typename T>
std::expected<T, ClientError> read_json(const Answer& answer,
                                        models::JsonResult<T> (*reader)(std::string_view,
                                                                        std::size_t)) {
  // The JSON parser would skip a byte order mark; an answer that carries one is no JSON text.
  if (answer.body.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(ClientError::decode("byte order mark before the JSON value"));
  }
  auto value = reader(answer.body, kClientJsonMaxDepth);
  if (!value) return std::unexpected(ClientError::decode(value.error().text()));
  return std::move(*value);
}

}  // namespace

// The client's one HTTP connection; requests take turns on it.
struct ZvClient::Http {
  std::mutex mutex;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;       // the default headers (the API key), for GET and DELETE
  curl_slist* json_headers = nullptr;  // the default headers and the JSON content type
  bool loopback = false;

  ~Http() {
    curl_slist_free_all(headers);
    curl_slist_free_all(json_headers);
    if (easy) curl_easy_cleanup(easy);
  }

  std::expected<Answer, ClientError> send(const char* method, const std::string& url,
                                          const std::string* body, BodyUse use);
};

std::expected<Answer, ClientError> ZvClient::Http::send(const char* method, const std::string& url,
                                                        const std::string* body, BodyUse use) {
  std::lock_guard lock(mutex);
  Transfer t;
  t.use = use;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_reset(easy);  // keeps the open connection
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);  // the path as built: no dot segments removed
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Authorization stays with the server's own host: curl leaves custom Authorization headers
  // out of requests that a redirect sends to another host, port or scheme.
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kRequestLimitMs);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (loopback) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  if (body != nullptr) {
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, json_headers);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  if (std::string_view(method) != "GET" && std::string_view(method) != "POST") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
  }
  CURLcode rc = curl_easy_perform(easy);
  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  std::string answer_url = effective ? effective : url;
  std::string cause = error_text[0] ? error_text : curl_easy_strerror(rc);

  if (rc == CURLE_TOO_MANY_REDIRECTS || (rc == CURLE_UNSUPPORTED_PROTOCOL && answer_url != url)) {
    return std::unexpected(with_url(ClientError::Kind::kRedirect, answer_url, cause));
  }
  if (!t.headers_done) {
    // No complete answer came: the request did not go through.
    if (rc == CURLE_OK) cause = "incomplete answer";
    return std::unexpected(with_url(ClientError::Kind::kRequest, url, cause));
  }
  if (t.status >= 400 && t.status <= 599) {
    ClientError e = with_url(ClientError::Kind::kStatus, answer_url, "");
    e.status = static_cast<uint16_t>(t.status);
    e.reason = t.reason;
    return std::unexpected(std::move(e));
  }
  if (rc != CURLE_OK && use == BodyUse::kRead) {
    return std::unexpected(ClientError::decode(cause));
  }
  Answer answer;
  answer.body = std::move(t.body);
  char* content_type = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type) answer.content_type = content_type;
  return answer;
}

std::string ClientNewError::text() const {
  switch (kind) {
    case Kind::kUrl:
      return message;
    case Kind::kHeaderValue:
      return "failed to parse header value";
    case Kind::kBuilder:
      return "builder error";
    case Kind::kLock:
      return lock ? lock->text() : message;
  }
  return message;
}

ZvClient::ZvClient(std::unique_ptr<Http> http, SingleInstance lock, BaseUrl baseurl,
                   std::string name, std::string hostname)
    : lock_(std::move(lock)),
      http_(std::move(http)),
      baseurl_(std::move(baseurl)),
      name_(std::move(name)),
      hostname_(std::move(hostname)) {}

ZvClient::ZvClient(ZvClient&&) noexcept = default;
ZvClient& ZvClient::operator=(ZvClient&&) noexcept = default;
ZvClient::~ZvClient() = default;

std::expected<ZvClient, ClientNewError> ZvClient::create(std::string_view host, uint16_t port,
                                                         std::string_view name,
                                                         std::optional<std::string_view> api_key) {
  auto baseurl = make_base_url(host, port);
  if (!baseurl)
    return std::unexpected(ClientNewError{ClientNewError::Kind::kUrl, baseurl.error().text(), {}});

  // Construction treats the host name as always there: "unknown" stands in when the system has
  // none to tell.
  std::string hostname = platform::machine_hostname().value_or("unknown");

  std::optional<std::string> authorization;
  if (api_key) {
    for (unsigned char c : *api_key) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        return std::unexpected(ClientNewError{ClientNewError::Kind::kHeaderValue, {}, {}});
      }
    }
    authorization = fmt::format("Authorization: Bearer {}", *api_key);
  }

  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto http = std::make_unique<Http>();
  http->easy = curl_easy_init();
  http->loopback = is_loopback_host(baseurl->url);
  bool built = http->easy != nullptr;
  if (built && authorization) {
    http->headers = curl_slist_append(nullptr, authorization->c_str());
    built = http->headers != nullptr;
  }
  if (built) {
    // A body without a 100-continue round trip.
    curl_slist* json = curl_slist_append(nullptr, "Content-Type: application/json");
    json = json ? curl_slist_append(json, "Expect:") : nullptr;
    if (json && authorization) json = curl_slist_append(json, authorization->c_str());
    http->json_headers = json;
    built = json != nullptr;
  }
  // The key is no longer needed outside the header lists.
  if (authorization) std::fill(authorization->begin(), authorization->end(), '\0');
  if (!built) return std::unexpected(ClientNewError{ClientNewError::Kind::kBuilder, {}, {}});

  // The lock is taken last, so a failed construction never holds it.
  auto lock = SingleInstance::acquire(client_lock_name(name, host, port));
  if (!lock) {
    return std::unexpected(ClientNewError{ClientNewError::Kind::kLock, {}, lock.error()});
  }
  return ZvClient(std::move(http), std::move(*lock), std::move(*baseurl), std::string(name),
                  std::move(hostname));
}

std::string ZvClient::debug_text() const {
  return fmt::format("ZvClient(baseurl={})", url_debug_text(baseurl_.url));
}

std::expected<Info, ClientError> ZvClient::get_info() const {
  auto answer = http_->send("GET", baseurl_.text + "api/0/info", nullptr, BodyUse::kRead);
  if (!answer) return std::unexpected(answer.error());
  return read_json<Info>(*answer, models::read_info_json);
}

std::expected<BucketMap, ClientError> ZvClient::get_buckets() const {
  auto answer = http_->send("GET", baseurl_.text + "api/0/buckets/", nullptr, BodyUse::kRead);
  if (!answer) return std::unexpected(answer.error());
  return read_json<BucketMap>(*answer, models::read_bucket_map_json);
}

std::expected<Bucket, ClientError> ZvClient::get_bucket(std::string_view bucket_id) const {
  auto answer =
      http_->send("GET", baseurl_.text + "api/0/buckets/" + encode_path_segment(bucket_id), nullptr,
                  BodyUse::kRead);
  if (!answer) return std::unexpected(answer.error());
  return read_json<Bucket>(*answer, models::read_bucket_json);
}

std::expected<void, ClientError> ZvClient::create_bucket(const Bucket& bucket) const {
  std::string body = models::bucket_to_json(bucket);
  auto answer =
      http_->send("POST", baseurl_.text + "api/0/buckets/" + encode_path_segment(bucket.id), &body,
                  BodyUse::kDrop);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<std::vector<Event>, ClientError> ZvClient::get_events(
    std::string_view bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end, std::optional<uint64_t> limit) const {
  return read_events(bucket_id, start, end, limit, false);
}

std::expected<std::vector<Event>, ClientError> ZvClient::get_events_unclipped(
    std::string_view bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end, std::optional<uint64_t> limit) const {
  return read_events(bucket_id, start, end, limit, true);
}

std::expected<std::vector<Event>, ClientError> ZvClient::read_events(
    std::string_view bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end, std::optional<uint64_t> limit, bool unclipped) const {
  std::string url = baseurl_.text + "api/0/buckets/" + encode_path_segment(bucket_id) + "/events";
  std::string query;
  auto add = [&](std::string_view key, const std::string& value) {
    query += query.empty() ? "?" : "&";
    query += key;
    query += "=";
    query += form_encode(value);
  };
  if (start) add("start", models::datetime_to_rfc3339(*start));
  if (end) add("end", models::datetime_to_rfc3339(*end));
  if (limit) add("limit", std::to_string(*limit));
  if (unclipped) add("unclipped", "true");
  auto answer = http_->send("GET", url + query, nullptr, BodyUse::kRead);
  if (!answer) return std::unexpected(answer.error());
  return read_json<std::vector<Event>>(*answer, models::read_event_list_json);
}

std::expected<void, ClientError> ZvClient::insert_events(std::string_view bucket_id,
                                                         std::span<const Event> events) const {
  std::string body;
  models::write_event_list_json(body, events);
  auto answer = http_->send(
      "POST", baseurl_.text + "api/0/buckets/" + encode_path_segment(bucket_id) + "/events", &body,
      BodyUse::kDrop);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<void, ClientError> ZvClient::heartbeat(std::string_view bucket_id, const Event& event,
                                                     double pulsetime) const {
  std::string body = models::event_to_json(event);
  auto answer = http_->send("POST",
                            baseurl_.text + "api/0/buckets/" + encode_path_segment(bucket_id) +
                                "/heartbeat?pulsetime=" + pulsetime_text(pulsetime),
                            &body, BodyUse::kDrop);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<void, ClientError> ZvClient::delete_event(std::string_view bucket_id,
                                                        int64_t event_id) const {
  auto answer = http_->send("DELETE",
                            baseurl_.text + "api/0/buckets/" + encode_path_segment(bucket_id) +
                                "/events/" + std::to_string(event_id),
                            nullptr, BodyUse::kDrop);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

std::expected<int64_t, ClientError> ZvClient::get_event_count(std::string_view bucket_id) const {
  auto answer = http_->send(
      "GET", baseurl_.text + "api/0/buckets/" + encode_path_segment(bucket_id) + "/events/count",
      nullptr, BodyUse::kRead);
  if (!answer) return std::unexpected(answer.error());
  return parse_event_count(decode_answer_text(answer->body, answer->content_type));
}

std::expected<void, ClientError> ZvClient::wait_for_start() const {
  if (!baseurl_.url.host) return std::unexpected(ClientError::local("Missing server hostname"));
  return wait_for_server(*baseurl_.url.host, baseurl_.url.port.value_or(80));
}

std::string pulsetime_text(double seconds) {
  if (std::isnan(seconds)) return "NaN";
  if (std::isinf(seconds)) return seconds < 0 ? "-inf" : "inf";
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  return std::string(buffer, end);
}

}  // namespace zv::client
