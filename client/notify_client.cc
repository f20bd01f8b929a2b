#include "client/notify_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <array>
#include <mutex>
#include <optional>

#include "models/record_reader.h"
#include "platform/hostname.h"
#include "platform/log.h"

namespace zv::client::notify {
namespace {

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
  std::call_once(once, [] {
    // curl's global set-up initialises OpenSSL in full, which this client never uses: it speaks
    // plain HTTP to this machine only. OpenSSL is told first to leave out its configuration file,
    // its error texts and its algorithm name tables (each is set up once per process, so curl's
    // later request for them is a no-op); that keeps about 1.3 MB of pages out of the process.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                            OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                        nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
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

// Arrays and objects a setting may nest inside each other.
constexpr std::size_t kSettingMaxDepth = 127;

// Answers are read with the short syntax texts ("EOF while parsing a value", "trailing
// characters", "expected value"), which the causes of decode errors quote.
constexpr models::ReadOptions read_options(std::size_t max_depth = models::kJsonMaxDepth) {
  return {.max_depth = max_depth, .limit_skipped = true, .texts = models::ErrorTexts::kShort};
}

// The server's identity as this client reads it: four fields; the server's profile is skipped.
constexpr std::array<std::string_view, 4> kInfoFields = {"hostname", "version", "testing",
                                                         "device_id"};

class InfoReader : public models::RecordReader {
 public:
  InfoReader() : RecordReader(kInfoFields, "struct Info", "struct Info with 4 elements") {}
  models::Info take() { return std::move(info_); }

 protected:
  models::Step read_field(size_t index, const models::SaxEvent& ev) override {
    switch (index) {
      case 0:
        return models::read_text_field(ev, info_.hostname);
      case 1:
        return models::read_text_field(ev, info_.version);
      case 2:
        return models::read_bool_field(ev, info_.testing);
      default:
        return models::read_text_field(ev, info_.device_id);
    }
  }
  models::Step finish(std::optional<size_t> length) override {
    for (size_t i = 0; i < kInfoFields.size(); ++i) {
      if (length && *length <= i) return short_array(i);
      if (!length && !seen(i)) return models::missing_field(kInfoFields[i]);
    }
    return models::Step::done();
  }

 private:
  models::Info info_;
};

using ValueListReader = models::ListReader<models::DomReader, models::Json>;

// The `message` of the server's error object, when the body is one.
std::optional<std::string> error_object_message(const std::string& body) {
  auto value = models::read_record<models::DomReader>(body);
  if (value && value->is_object()) {
    auto it = value->find("message");
    if (it && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// The server's words for an error answer: its `message` when the body is its error object.
std::string server_message(const Answer& a) {
  if (auto message = error_object_message(a.body)) return std::move(*message);
  return a.body.empty() ? std::string("no message") : a.body;
}

// A body that is not the JSON the operation expects. When the answer is an error status with the
// server's error object, the server has said why (a query naming a missing bucket, say): the
// error carries its message instead of the reader's complaint about the object.
HttpError unexpected_body(const std::string& url, const Answer& a, std::string cause) {
  if (a.status >= 400) {
    if (auto message = error_object_message(a.body)) {
      return HttpError{HttpError::Kind::kStatus, url, std::move(*message), a.status};
    }
  }
  return decode_error(std::move(cause));
}

}  // namespace

std::string HttpError::text() const {
  std::string out(kind_text(kind));
  if (kind == Kind::kStatus) out += fmt::format(" {}", status);
  if (!url.empty()) out += fmt::format(" for url ({})", url);
  if (!cause.empty()) out += fmt::format(": {}", cause);
  return out;
}

std::expected<ZvClient, CreateError> ZvClient::create(uint16_t port, std::string name) {
  std::string baseurl = fmt::format("http://{}:{}", kHost, port);
  init_curl_once();
  std::string hostname =
      platform::machine_hostname(platform::InvalidHostname::kReplace).value_or("unknown");
  auto lock = SingleInstance::acquire(client_lock_name(name, kHost, port));
  if (!lock) return std::unexpected(CreateError{lock.error()});
  return ZvClient(std::move(*lock), std::move(baseurl), std::move(name), std::move(hostname));
}

std::expected<models::Info, HttpError> ZvClient::get_info() const {
  std::string url = baseurl_ + "/api/0/info";
  auto answer = send(url, nullptr);
  if (!answer) return std::unexpected(answer.error());
  auto info = models::read_record<InfoReader>(answer->body, read_options());
  if (!info) return std::unexpected(unexpected_body(url, *answer, info.error().text()));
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
  auto value = models::read_record<models::DomReader>(answer->body, read_options(kSettingMaxDepth));
  if (!value) return std::unexpected(decode_error(value.error().text()));
  return std::move(*value);
}

std::expected<std::vector<models::Json>, HttpError> ZvClient::run_query(
    std::string_view query, const std::vector<models::TimeInterval>& timeperiods) const {
  std::string body = query_request_body(query, timeperiods);
  std::string url = baseurl_ + "/api/0/query";
  auto answer = send(url, &body);
  if (!answer) return std::unexpected(answer.error());
  auto items = models::read_record<ValueListReader>(answer->body, read_options());
  if (!items) return std::unexpected(unexpected_body(url, *answer, items.error().text()));
  return std::move(*items);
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
