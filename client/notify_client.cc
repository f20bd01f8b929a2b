#include "client/notify_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "models/json_forms.h"
#include "platform/folders.h"
#include "platform/hostname.h"
#include "platform/log.h"

namespace zv::client::notify {
namespace {

constexpr const char* kLockTarget = "zv_client_core::single_instance";
constexpr const char* kHost = "127.0.0.1";
constexpr long kRequestTimeoutSeconds = 120;

std::string_view kind_text(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::kBuilder:
      return "builder error";
    case HttpError::Kind::kRequest:
      return "error sending request";
    case HttpError::Kind::kBody:
      return "request or response body error";
    case HttpError::Kind::kDecode:
      return "error decoding response body";
    case HttpError::Kind::kStatus:
      return "error status";
  }
  return "error";
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHandle {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    if (headers) curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

struct Transfer {
  std::string body;
  bool head_seen = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // The blank line ends a response head (a 1xx head is followed by another one).
  if (size * count == 2 && data[0] == '\r' && data[1] == '\n') t->head_seen = true;
  return size * count;
}

struct Answer {
  long status = 0;
  std::string body;
};

// One request on a transfer of its own. `post_body` makes it a POST of JSON.
std::expected<Answer, HttpError> send(const std::string& url, const std::string* post_body) {
  init_curl_once();
  CurlHandle h;
  h.easy = curl_easy_init();
  if (!h.easy) return std::unexpected(HttpError{HttpError::Kind::kBuilder, url, "", 0});
  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h.easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h.easy, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
  curl_easy_setopt(h.easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h.easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h.easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h.easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h.easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h.easy, CURLOPT_HEADERDATA, &t);
  if (post_body) {
    h.headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // No "Expect: 100-continue" round trip before a large query.
    h.headers = curl_slist_append(h.headers, "Expect:");
    curl_easy_setopt(h.easy, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(h.easy, CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(h.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(post_body->size()));
  }
  CURLcode rc = curl_easy_perform(h.easy);
  if (rc != CURLE_OK) {
    std::string cause = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
      return std::unexpected(HttpError{HttpError::Kind::kBuilder, url, cause, 0});
    }
    if (t.head_seen) return std::unexpected(HttpError{HttpError::Kind::kBody, "", cause, 0});
    return std::unexpected(HttpError{HttpError::Kind::kRequest, url, cause, 0});
  }
  Answer a;
  curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &a.status);
  a.body = std::move(t.body);
  return a;
}

HttpError decode_error(std::string cause) {
  return HttpError{HttpError::Kind::kDecode, "", std::move(cause), 0};
}

std::expected<models::Json, HttpError> decode_value(const std::string& body) {
  auto value = models::parse_json(body);
  if (!value) return std::unexpected(decode_error(value.error().text()));
  return std::move(*value);
}

std::string_view kind_of(const models::Json& v) {
  switch (v.type()) {
    case models::Json::value_t::null:
      return "null";
    case models::Json::value_t::boolean:
      return "boolean";
    case models::Json::value_t::string:
      return "string";
    case models::Json::value_t::object:
      return "map";
    case models::Json::value_t::array:
      return "sequence";
    default:
      return "number";
  }
}

// The server's words for an error answer: its `message` when the body is its error object.
std::string server_message(const Answer& a) {
  auto value = models::parse_json(a.body);
  if (value && value->is_object()) {
    auto it = value->find("message");
    if (it != value->end() && it->is_string()) return it->get<std::string>();
  }
  return a.body.empty() ? std::string("no message") : a.body;
}

std::string lock_display(SingleInstanceError e) {
  switch (e) {
    case SingleInstanceError::kAlreadyRunning:
      return "Another instance is already running";
    case SingleInstanceError::kLockDirCreation:
      return "Failed to create lock directory";
    case SingleInstanceError::kIo:
      return "IO error";
  }
  return "";
}

std::expected<platform::FileLock, ClientError> take_lock(const std::string& name, uint16_t port) {
  auto base = platform::cache_base_dir();
  if (!base) {
    return std::unexpected(ClientError{SingleInstanceError::kLockDirCreation,
                                       lock_display(SingleInstanceError::kLockDirCreation)});
  }
  std::filesystem::path dir = *base / "zorvek" / "client_locks";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(ClientError{SingleInstanceError::kLockDirCreation,
                                       lock_display(SingleInstanceError::kLockDirCreation)});
  }
  std::filesystem::path path = dir / fmt::format("{}-at-{}-on-{}", name, kHost, port);
  platform::logger(kLockTarget)->debug("SingleInstance lockfile: \"{}\"", path.string());
  auto lock = platform::try_lock_file(path);
  if (lock) return std::move(*lock);
  if (lock.error() == std::errc::resource_unavailable_try_again) {
    std::string text = lock_display(SingleInstanceError::kAlreadyRunning);
    platform::logger(kLockTarget)->error("{}", text);
    return std::unexpected(ClientError{SingleInstanceError::kAlreadyRunning, text});
  }
  return std::unexpected(
      ClientError{SingleInstanceError::kIo, fmt::format("IO error: {}", lock.error().message())});
}

}  // namespace

std::string HttpError::text() const {
  std::string out(kind_text(kind));
  if (kind == Kind::kStatus) out += fmt::format(" {}", status);
  if (!url.empty()) out += fmt::format(" for url ({})", url);
  if (!cause.empty()) out += fmt::format(": {}", cause);
  return out;
}

std::expected<ZvClient, ClientError> ZvClient::create(uint16_t port, std::string name) {
  std::string baseurl = fmt::format("http://{}:{}", kHost, port);
  init_curl_once();
  std::string hostname = platform::machine_hostname().value_or("unknown");
  auto lock = take_lock(name, port);
  if (!lock) return std::unexpected(lock.error());
  return ZvClient(std::move(*lock), std::move(baseurl), std::move(name), std::move(hostname));
}

std::expected<models::Info, HttpError> ZvClient::get_info() const {
  auto answer = send(baseurl_ + "/api/0/info", nullptr);
  if (!answer) return std::unexpected(answer.error());
  auto info = models::read_info_json(answer->body);
  if (!info) return std::unexpected(decode_error(info.error().text()));
  return std::move(*info);
}

std::expected<models::Json, HttpError> ZvClient::get_setting(std::string_view key) const {
  std::string url = fmt::format("{}/api/0/settings/{}", baseurl_, key);
  auto answer = send(url, nullptr);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(
        HttpError{HttpError::Kind::kStatus, url, server_message(*answer), answer->status});
  }
  return decode_value(answer->body);
}

std::expected<std::vector<models::Json>, HttpError> ZvClient::run_query(
    std::string_view query, const std::vector<models::TimeInterval>& timeperiods) const {
  std::string body = query_request_body(query, timeperiods);
  auto answer = send(baseurl_ + "/api/0/query", &body);
  if (!answer) return std::unexpected(answer.error());
  auto value = decode_value(answer->body);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array()) {
    return std::unexpected(
        decode_error(fmt::format("invalid type: {}, expected a sequence", kind_of(*value))));
  }
  std::vector<models::Json> items;
  items.reserve(value->size());
  for (auto& item : *value) items.push_back(std::move(item));
  return items;
}

std::string query_request_body(std::string_view query,
                               const std::vector<models::TimeInterval>& timeperiods) {
  std::string out = "{\"query\":[";
  size_t start = 0;
  while (true) {
    size_t end = query.find('\n', start);
    if (start > 0) out += ',';
    models::write_json_string(
        out,
        query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += "],\"timeperiods\":[";
  for (size_t i = 0; i < timeperiods.size(); ++i) {
    if (i > 0) out += ',';
    models::write_json_string(out, models::time_interval_to_string(timeperiods[i]));
  }
  out += "]}";
  return out;
}

}  // namespace zv::client::notify
