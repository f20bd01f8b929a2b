// The client of zv-notify for the local REST server on 127.0.0.1: info, one setting and the query
// route. It sends no API key and never goes through a proxy. Every call blocks its thread until
// the answer is read or the request failed (120 seconds at most) and uses a transfer of its own,
// so any number of threads may call one client at once. As it never uses TLS, the first request
// sets up the process's TLS library without its configuration file and error texts: a process
// using this client needs no TLS elsewhere.
//
// A client holds the lock of its name and port for its whole life: a second client with the same
// name and port fails with "Another instance is already running" while the first lives. The lock
// file "{name}-at-127.0.0.1-on-{port}" lives in zorvek/client_locks of the local application-data
// folder; the kernel drops the lock when its holder ends, so a file left behind blocks nothing.
//
// Answers are read whatever their HTTP status, as the JSON the operation expects (the info
// record, an array): an error status whose body is that JSON is a success. An error status whose
// body is the server's error object is an error carrying the server's message, so a failed query
// says why it failed; any other body that is not the JSON expected is a decode error. The settings
// read differs: its value may be any JSON, so an answer that is not 2xx is always an error carrying
// the server's message, while 200 with null means the setting is not stored. Every failure is a
// ClientError in this client's words (client/client_error.h).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_error.h"
#include "client/single_instance.h"
#include "models/info.h"
#include "models/json.h"
#include "models/timeinterval.h"

namespace zv::client::notify {

class ZvClient {
 public:
  // Takes the lock of `name` and `port`, reads the host name and prepares the HTTP layer. Opens
  // no connection: the server need not run.
  static std::expected<ZvClient, ClientNewError> create(uint16_t port, std::string name);

  ZvClient(ZvClient&&) noexcept = default;
  ZvClient& operator=(ZvClient&&) noexcept = default;

  // "http://127.0.0.1:{port}", without a trailing slash.
  const std::string& baseurl() const { return baseurl_; }
  const std::string& name() const { return name_; }
  // This machine's host name ("unknown" when the system does not tell).
  const std::string& hostname() const { return hostname_; }

  // GET /api/0/info read as the server's identity.
  std::expected<models::Info, ClientError> get_info() const;
  // GET /api/0/settings/{key}, the key placed into the path unchanged.
  std::expected<models::Json, ClientError> get_setting(std::string_view key) const;
  // POST /api/0/query with the text's lines and one period text per period; the answer must be a
  // JSON array, returned element by element.
  std::expected<std::vector<models::Json>, ClientError> run_query(
      std::string_view query, const std::vector<models::TimeInterval>& timeperiods) const;

 private:
  ZvClient(SingleInstance lock, std::string baseurl, std::string name, std::string hostname)
      : lock_(std::move(lock)),
        baseurl_(std::move(baseurl)),
        name_(std::move(name)),
        hostname_(std::move(hostname)) {}

  SingleInstance lock_;
  std::string baseurl_;
  std::string name_;
  std::string hostname_;
};

// The body of a query request: {"query":[lines],"timeperiods":[texts]}. The text is cut at every
// line feed; the piece after the last one is a line even when empty.
std::string query_request_body(std::string_view query,
                               const std::vector<models::TimeInterval>& timeperiods);

}  // namespace zv::client::notify
