#include "client/notify_client.h"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <optional>

#include "client/transfer.h"
#include "models/record_reader.h"
#include "platform/hostname.h"
#include "platform/log.h"

namespace zv::client::notify {
namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr long kRequestTimeoutMs = 120'000;

struct Answer {
  long status = 0;
  std::string body;
};

// One request on a transfer of its own. `post_body` makes it a POST of JSON.
std::expected<Answer, ClientError> send(const std::string& url, const std::string* post_body) {
  // Plain HTTP to this machine only.
  Transfer transfer(TlsUse::kPlainHttp);
  TransferRequest request;
  request.url = url;
  request.protocols = "http";
  request.no_proxy = true;
  request.timeout_ms = kRequestTimeoutMs;
  if (post_body) {
    request.method = "POST";
    request.body = post_body;
    request.headers.push_back("Content-Type: application/json");
    // No "Expect: 100-continue" round trip before a large query.
    request.headers.push_back("Expect:");
  }
  std::string body;
  request.on_body = [&body](std::string_view piece, const AnswerHead&, std::optional<uint64_t>) {
    body.append(piece);
    return true;
  };
  TransferResult done = transfer.perform(request);
  if (!done.ok()) {
    if (done.failure == TransferResult::Failure::kBuilder) {
      return std::unexpected(ClientError::notify(ClientError::Kind::kBuilder, url, done.error));
    }
    if (done.head.complete) {
      return std::unexpected(ClientError::notify(ClientError::Kind::kBody, {}, done.error));
    }
    return std::unexpected(ClientError::notify(ClientError::Kind::kRequest, url, done.error));
  }
  return Answer{done.head.status, std::move(body)};
}

ClientError decode_error(std::string cause) {
  return ClientError::notify(ClientError::Kind::kDecode, {}, std::move(cause));
}

// An error answer, told by the server's message.
ClientError status_error(const std::string& url, long status, std::string message) {
  return ClientError::notify(ClientError::Kind::kStatus, url, std::move(message),
                             static_cast<uint16_t>(status));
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
ClientError unexpected_body(const std::string& url, const Answer& a, std::string cause) {
  if (a.status >= 400) {
    if (auto message = error_object_message(a.body)) {
      return status_error(url, a.status, std::move(*message));
    }
  }
  return decode_error(std::move(cause));
}

}  // namespace

std::expected<ZvClient, ClientNewError> ZvClient::create(uint16_t port, std::string name) {
  std::string baseurl = fmt::format("http://{}:{}", kHost, port);
  std::string hostname =
      platform::machine_hostname(platform::InvalidHostname::kReplace).value_or("unknown");
  auto lock = SingleInstance::acquire(client_lock_name(name, kHost, port));
  if (!lock) {
    return std::unexpected(ClientNewError{ClientNewError::Kind::kLock, {}, lock.error()});
  }
  return ZvClient(std::move(*lock), std::move(baseurl), std::move(name), std::move(hostname));
}

std::expected<models::Info, ClientError> ZvClient::get_info() const {
  std::string url = baseurl_ + "/api/0/info";
  auto answer = send(url, nullptr);
  if (!answer) return std::unexpected(answer.error());
  auto info = models::read_record<InfoReader>(answer->body, read_options());
  if (!info) return std::unexpected(unexpected_body(url, *answer, info.error().text()));
  return std::move(*info);
}

std::expected<models::Json, ClientError> ZvClient::get_setting(std::string_view key) const {
  std::string url = fmt::format("{}/api/0/settings/{}", baseurl_, key);
  auto answer = send(url, nullptr);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(status_error(url, answer->status, server_message(*answer)));
  }
  auto value = models::read_record<models::DomReader>(answer->body, read_options(kSettingMaxDepth));
  if (!value) return std::unexpected(decode_error(value.error().text()));
  return std::move(*value);
}

std::expected<std::vector<models::Json>, ClientError> ZvClient::run_query(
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
