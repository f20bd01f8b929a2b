// One HTTP transfer over curl, for every HTTP client of the programs (the REST client, the
// notification client, the desktop's update download). curl's process-wide set-up happens once,
// before the first handle; a Transfer owns one easy handle, and using it again keeps its
// connection open. The head of the answer is tracked (the last status line, after redirects and
// interim answers), the body goes to the request's receiver piece by piece, and the result says
// what curl said, for each client to turn into its own error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::client {

// What the process's first transfer sets up. kPlainHttp keeps OpenSSL's configuration file, error
// texts and algorithm tables out of a process that never speaks TLS (about 1.3 MB of pages); it
// only counts when it comes first, and a process that needs TLS must not ask for it.
enum class TlsUse { kPlainHttp, kVerified };

// The head of the answer, as far as it came.
struct AnswerHead {
  long status = 0;
  std::optional<std::string> reason;  // the status line's reason phrase, when there is one
  bool complete = false;              // a final (non-1xx) head ended with its blank line
};

struct TransferRequest {
  std::string url;
  std::string method = "GET";         // GET, POST (with `body`), or any other word
  const std::string* body = nullptr;  // sent as the request body, POST unless `method` says
  std::vector<std::string> headers;   // "Name: value" lines
  std::string protocols = "http,https";
  std::string redirect_protocols;  // empty: redirects are not followed
  long max_redirects = 0;
  bool no_proxy = false;        // loopback hosts: no proxy in between
  bool path_as_is = false;      // the path as built, no dot segments removed
  long timeout_ms = 0;          // the whole transfer; 0: none
  long connect_timeout_ms = 0;  // 0: curl's own
  long low_speed_abort_s = 0;   // ends a transfer below 1 byte/s for this long; 0: never
  std::string ca_file;          // extra trust anchors for TLS; TLS is always verified
  std::string user_agent;
  // Receives the body piece by piece with the head it belongs to and the announced length; false
  // ends the transfer. Unset: the body is dropped.
  std::function<bool(std::string_view, const AnswerHead&, std::optional<uint64_t>)> on_body;
};

struct TransferResult {
  enum class Failure {
    kNone,
    kBuilder,    // the handle could not be made, or the URL or protocol was refused up front
    kRedirect,   // too many redirects, or a redirect to a refused protocol
    kAborted,    // the body receiver ended the transfer
    kTransport,  // anything else: connection, timeout, a body cut short
  };
  Failure failure = Failure::kNone;
  std::string error;  // curl's text for the failure
  AnswerHead head;
  std::string effective_url;  // the URL of the last request (after redirects)
  std::string content_type;   // of the answer, "" when it gave none
  bool ok() const { return failure == Failure::kNone; }
};

class Transfer {
 public:
  explicit Transfer(TlsUse tls);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Whether the handle could be made; perform fails with kBuilder otherwise.
  bool ready() const;

  // Runs one request to its end. Not for two threads at once.
  TransferResult perform(const TransferRequest& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace zv::client
