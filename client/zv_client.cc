/*
 * Turns each REST operation into a URL and an optional JSON body, passes both through one shared
 * send, and turns the answer into a typed value or a ClientError. send is the one place that sorts
 * curl's outcome and the HTTP status into error kinds; the operations only pass its error on or
 * parse the body it kept. create does everything that can fail before a client exists, so the
 * operations can count on a working handle. wait_for_start goes round the HTTP connection and
 * probes the port directly.
 */
#include "client/zv_client.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <mutex>

#include "client/answer_text.h"
#include "client/transfer.h"
#include "client/wait_for_server.h"
#include "models/json_forms.h"
#include "platform/hostname.h"
#include "platform/loopback.h"
#include "platform/percent_encode.h"
#include "transform/url/url.h"

namespace zv::client {
namespace {

using models::Bucket;
using models::BucketMap;
using models::Event;
using models::Info;

// Bounds the whole transfer, redirects and body included, not each step of it.
constexpr long kRequestLimitMs = 120'000;
constexpr long kMaxRedirects = 10;

// No proxy stands between the client and a server on this machine. Names under .localhost
// resolve to loopback as well.
bool is_loopback_host(const transform::url::Url& url) {
  // The URL must have a host: the optional is read without a check.
  const std::string& host = *url.host;
  return platform::is_loopback_host(host) || host.ends_with(".localhost");
}

// One answer: status and headers, and the body when the operation reads it.
struct Answer {
  std::string body;
  std::string content_type;
};

// The choice also decides how a body cut short counts: an error for kRead, no matter for kDrop.
enum class BodyUse { kRead, kDrop };

// Leaves status and reason unset; send adds them for kStatus.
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
  // Held for a whole transfer, since a Transfer must not run on two threads at once.
  std::mutex mutex;
  // The base URL is plain http, but a redirect may lead to https, so TLS has to be set up.
  Transfer transfer{TlsUse::kVerified};
  std::optional<std::string> authorization;  // the API key's header line
  // Set once in create, before other threads can reach the client, and only read afterwards.
  bool loopback = false;

  std::expected<Answer, ClientError> send(const char* method, const std::string& url,
                                          const std::string* body, BodyUse use);
};

// Runs one request and sorts its outcome. The order of the checks matters: a refused redirect
// first, then a missing head, then an error status, and a broken body last. The time spent waiting
// for the mutex is not part of the request's own limit, so a call behind a slow one can take
// longer than 120 seconds.
std::expected<Answer, ClientError> ZvClient::Http::send(const char* method, const std::string& url,
                                                        const std::string* body, BodyUse use) {
  std::lock_guard lock(mutex);
  TransferRequest request;
  request.url = url;
  request.method = method;
  request.body = body;
  if (body != nullptr) {
    request.headers.push_back("Content-Type: application/json");
    // No "Expect: 100-continue" round trip before a large body.
    request.headers.push_back("Expect:");
  }
  if (authorization) request.headers.push_back(*authorization);
  request.redirect_protocols = "http,https";
  request.max_redirects = kMaxRedirects;
  request.no_proxy = loopback;
  // curl would otherwise resolve "." and ".." segments, so the path sent could differ from the one
  // built by the operation.
  request.path_as_is = true;
  request.timeout_ms = kRequestLimitMs;
  std::string kept;
  request.on_body = [&kept, use](std::string_view piece, const AnswerHead& head,
                                 std::optional<uint64_t>) {
    // Error answers and answers the operation drops are not kept.
    if (use == BodyUse::kRead && (head.status < 400 || head.status > 599)) kept.append(piece);
    // Unwanted pieces are taken as well: returning false would end the transfer as kAborted and
    // cost the connection that the next request could use.
    return true;
  };
  TransferResult done = transfer.perform(request);
  std::string cause = done.error;
  // Tested before the status, because a refused redirect can leave a complete 3xx head, which
  // would pass the checks below as a good answer.
  if (done.failure == TransferResult::Failure::kRedirect) {
    return std::unexpected(with_url(ClientError::Kind::kRedirect, done.effective_url, cause));
  }
  if (!done.head.complete) {
    // No complete answer came: the request did not go through.
    if (done.ok()) cause = "incomplete answer";
    return std::unexpected(with_url(ClientError::Kind::kRequest, url, cause));
  }
  // Comes before the test of ok(), so a 500 whose body breaks off is still reported as status 500.
  if (done.head.status >= 400 && done.head.status <= 599) {
    ClientError e = with_url(ClientError::Kind::kStatus, done.effective_url, "");
    e.status = static_cast<uint16_t>(done.head.status);
    e.reason = done.head.reason;
    return std::unexpected(std::move(e));
  }
  // With the head complete, a dropped body that breaks off still counts as success; one to be read
  // would be only part of the JSON text.
  if (!done.ok() && use == BodyUse::kRead) return std::unexpected(ClientError::decode(cause));
  Answer answer;
  answer.body = std::move(kept);
  answer.content_type = std::move(done.content_type);
  return answer;
}

// Only moves finished parts into place; whatever can fail has been done in create.
ZvClient::ZvClient(std::unique_ptr<Http> http, SingleInstance lock, BaseUrl baseurl,
                   std::string name, std::string hostname)
    : lock_(std::move(lock)),
      http_(std::move(http)),
      baseurl_(std::move(baseurl)),
      name_(std::move(name)),
      hostname_(std::move(hostname)) {}

// The move operations and the destructor are defined here because the unique_ptr needs the
// complete Http to delete it. A client that was moved from has no Http, so no operation may be
// called on it.
ZvClient::ZvClient(ZvClient&&) noexcept = default;
ZvClient& ZvClient::operator=(ZvClient&&) noexcept = default;
ZvClient::~ZvClient() = default;

std::expected<ZvClient, ClientNewError> ZvClient::create(std::string_view host, uint16_t port,
                                                         std::string_view name,
                                                         std::optional<std::string_view> api_key) {
  auto baseurl = make_base_url(host, port);
  if (!baseurl)
    return std::unexpected(ClientNewError{ClientNewError::Kind::kUrl, baseurl.error().text(), {}});

  // Bytes of the host name that are no UTF-8 become U+FFFD. Construction treats the host name as
  // always there: "unknown" stands in when the system has none to tell.
  std::string hostname =
      platform::machine_hostname(platform::InvalidHostname::kReplace).value_or("unknown");

  std::optional<std::string> authorization;
  if (api_key) {
    for (unsigned char c : *api_key) {
      // Control characters other than tab are refused, as a line break in the key would end the
      // header line and begin another. Reading each byte as unsigned keeps values from 0x80 up out
      // of the first test, so UTF-8 bytes pass.
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        return std::unexpected(ClientNewError{ClientNewError::Kind::kHeaderValue, {}, {}});
      }
    }
    authorization = fmt::format("Authorization: Bearer {}", *api_key);
  }

  // On the heap because the mutex cannot be moved, while the ZvClient around it can.
  auto http = std::make_unique<Http>();
  http->loopback = is_loopback_host(baseurl->url);
  http->authorization = std::move(authorization);
  if (!http->transfer.ready()) {
    return std::unexpected(ClientNewError{ClientNewError::Kind::kBuilder, {}, {}});
  }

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
  // baseurl_.text ends with a slash, so the paths added here and below start without one.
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

// An answer of 304 succeeds because send turns only 400 to 599 into status errors. The body is
// passed by pointer and may be a local, since send returns only when the transfer is over.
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

// Builds the query from the fields that are given, in a fixed order. With only a limit of 5 and
// unclipped set it is "?limit=5&unclipped=true"; with none it stays empty and the URL ends in
// "/events". The bounds are not compared with each other here.
std::expected<std::vector<Event>, ClientError> ZvClient::read_events(
    std::string_view bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end, std::optional<uint64_t> limit, bool unclipped) const {
  std::string url = baseurl_.text + "api/0/buckets/" + encode_path_segment(bucket_id) + "/events";
  std::string query;
  auto add = [&](std::string_view key, const std::string& value) {
    query += query.empty() ? "?" : "&";
    query += key;
    query += "=";
    // Encoded because a bare "+", as in a time offset, would be read as a space in a query.
    query += platform::form_encode(value);
  };
  if (start) add("start", models::datetime_to_rfc3339(*start));
  if (end) add("end", models::datetime_to_rfc3339(*end));
  if (limit) add("limit", std::to_string(*limit));
  if (unclipped) add("unclipped", "true");
  auto answer = http_->send("GET", url + query, nullptr, BodyUse::kRead);
  if (!answer) return std::unexpected(answer.error());
  return read_json<std::vector<Event>>(*answer, models::read_event_list_json);
}

// An empty span is not treated apart: the request is sent all the same.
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

// The pulse time needs no encoding, as pulsetime_text gives only digits, a point, a minus sign or
// the letters of the non-finite names.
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
  // The count is read as text, not through read_json, and this is where the content type that send
  // kept is used.
  return parse_event_count(decode_answer_text(answer->body, answer->content_type));
}

// Takes no turn on the HTTP connection, so it neither waits for a running request nor holds one
// up.
std::expected<void, ClientError> ZvClient::wait_for_start() const {
  if (!baseurl_.url.host) return std::unexpected(ClientError::local("Missing server hostname"));
  // A URL without a port means the http default, 80.
  return wait_for_server(*baseurl_.url.host, baseurl_.url.port.value_or(80));
}

std::string pulsetime_text(double seconds) {
  // Non-finite values are handled first because to_chars has its own spelling for them, such as
  // "nan".
  if (std::isnan(seconds)) return "NaN";
  if (std::isinf(seconds)) return seconds < 0 ? "-inf" : "inf";
  // The largest double has 309 digits before the point and the smallest need about 324 after it,
  // so 400 characters hold every finite value with its sign.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  return std::string(buffer, end);
}

}  // namespace zv::client
