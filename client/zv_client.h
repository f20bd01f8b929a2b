// ZvClient, the client of the server's REST API.
//
// A program builds one client at start and keeps it for its whole run. Construction only
// prepares: it forms and checks the base URL "http://HOST:PORT/", reads this machine's host name,
// prepares the HTTP client (the API key as a bearer Authorization header on every request to the
// server's own host, a 120-second limit per request) and takes the single-instance lock of the
// client name, host and port. It sends nothing.
//
// Every operation is one HTTP request that the call waits for: nothing is retried and nothing is
// logged on the request path, and the caller decides what a failure means. An answer with status
// 400 to 599 is a ClientError of kind kStatus; its body is never read. Answers are read as strict
// JSON records nested at most kClientJsonMaxDepth levels. Operations may be called from several
// threads at once; they take turns on the client's one connection.
//
// Loopback hosts are reached without any proxy; TLS, where a redirect leads to it, is verified.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/base_url.h"
#include "client/client_error.h"
#include "client/single_instance.h"
#include "models/bucket.h"
#include "models/datetime.h"
#include "models/event.h"
#include "models/info.h"

namespace zv::client {

inline constexpr std::size_t kClientJsonMaxDepth = 127;

class ZvClient {
 public:
  // `host` is a host name or an IP address as the user typed it; `name` names the program
  // using the client; `api_key` is the server's key (an empty key counts as given).
  static std::expected<ZvClient, ClientNewError> create(std::string_view host, uint16_t port,
                                                        std::string_view name,
                                                        std::optional<std::string_view> api_key);

  ZvClient(ZvClient&&) noexcept;
  ZvClient& operator=(ZvClient&&) noexcept;
  ~ZvClient();

  const transform::url::Url& baseurl() const { return baseurl_.url; }
  // "http://HOST[:PORT]/".
  const std::string& baseurl_text() const { return baseurl_.text; }
  const std::string& name() const { return name_; }
  // This machine's host name as read at construction, bytes that are no UTF-8 as U+FFFD.
  const std::string& hostname() const { return hostname_; }
  // "ZvClient(baseurl=Url { … })".
  std::string debug_text() const;

  std::expected<models::Info, ClientError> get_info() const;
  std::expected<models::BucketMap, ClientError> get_buckets() const;
  std::expected<models::Bucket, ClientError> get_bucket(std::string_view bucket_id) const;
  // Posts the bucket under its own id; an existing bucket (304) is a success.
  std::expected<void, ClientError> create_bucket(const models::Bucket& bucket) const;
  // The events in the order of the answer; the bounds and the limit are sent only when given.
  std::expected<std::vector<models::Event>, ClientError> get_events(
      std::string_view bucket_id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<uint64_t> limit) const;
  // The same events as stored, not cut to the window ("unclipped=true" after the other fields).
  std::expected<std::vector<models::Event>, ClientError> get_events_unclipped(
      std::string_view bucket_id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<uint64_t> limit) const;
  std::expected<void, ClientError> insert_events(std::string_view bucket_id,
                                                 std::span<const models::Event> events) const;
  std::expected<void, ClientError> heartbeat(std::string_view bucket_id, const models::Event& event,
                                             double pulsetime) const;
  std::expected<void, ClientError> delete_event(std::string_view bucket_id, int64_t event_id) const;
  std::expected<int64_t, ClientError> get_event_count(std::string_view bucket_id) const;

  // Waits until the server's port accepts a TCP connection, for at most 10 seconds (see
  // client/wait_for_server.h). The error's text is for the user.
  std::expected<void, ClientError> wait_for_start() const;

 private:
  struct Http;
  std::expected<std::vector<models::Event>, ClientError> read_events(
      std::string_view bucket_id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<uint64_t> limit, bool unclipped) const;
  ZvClient(std::unique_ptr<Http> http, SingleInstance lock, BaseUrl baseurl, std::string name,
           std::string hostname);

  // Members end in reverse order: the HTTP client first, then the lock.
  SingleInstance lock_;
  std::unique_ptr<Http> http_;
  BaseUrl baseurl_;
  std::string name_;
  std::string hostname_;
};

// The form the sync and notification programs use: every call returns when its request is done.
namespace blocking {
using ZvClient = client::ZvClient;
}  // namespace blocking

// The pulse time as a heartbeat URL writes it: plain decimal, the fewest digits that read back,
// no exponent ("60", "0.5", "0.0000001"); "NaN", "inf" and "-inf" for the non-finite values.
std::string pulsetime_text(double seconds);

}  // namespace zv::client
