/*
 * Carries out one HTTP request at a time on a curl handle that a Transfer keeps for its whole
 * life. perform() clears the handle, translates the request into curl options and blocks while
 * curl calls on_header and on_body on the same thread; these share a Running on perform()'s stack.
 * Afterwards it copies what curl knows into the result and sorts curl's error code into a kind of
 * failure. The process-wide setup has to come before the first handle. Threads may use separate
 * Transfers at once, but not one Transfer together.
 */
#include "client/transfer.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <charconv>
#include <mutex>

#include "platform/files.h"
#include "platform/port.h"

namespace zv::client {
namespace {

// The first caller's choice holds for the whole process; later calls do nothing, whatever they
// pass. Callers that arrive during the setup wait until it is done.
void set_up_once(TlsUse tls) {
  static std::once_flag once;
  std::call_once(once, [tls] {
    if (tls == TlsUse::kPlainHttp) {
      // Each of these is set up once per process, so curl's later request for them is a no-op.
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                              OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                          nullptr);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

struct Running {
  const TransferRequest* request = nullptr;
  CURL* easy = nullptr;
  AnswerHead head;
  bool aborted = false;
};

// curl hands over one whole header line per call, without a terminating NUL. Returning anything
// but the full length would make it fail the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* run = static_cast<Running*>(user);
  std::string_view line(data, size * count);
  AnswerHead& head = run->head;
  if (line.starts_with("HTTP/")) {
    // A new status line (after a redirect or an interim answer): "HTTP/1.1 404 Not Found".
    head = AnswerHead{};
    // For "HTTP/1.1 404 Not Found" the rest is "404 Not Found", which gives status 404 and reason
    // "Not Found". "HTTP/2 200" followed by a space has only the line end as its reason, which is
    // stripped, so none is stored. Without any space the rest is empty and the status keeps its
    // initial value.
    size_t space = line.find(' ');
    std::string_view rest = line.substr(space == std::string_view::npos ? line.size() : space + 1);
    std::from_chars(rest.data(), rest.data() + rest.size(), head.status);
    size_t reason_at = rest.find(' ');
    if (reason_at != std::string_view::npos) {
      std::string_view reason = rest.substr(reason_at + 1);
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) {
        reason.remove_suffix(1);
      }
      if (!reason.empty()) head.reason = std::string(reason);
    }
  } else if (line == "\r\n" || line == "\n") {
    // The blank line ends a head, but after an interim answer such as 100 the real one is still to
    // come.
    if (head.status >= 200) head.complete = true;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* run = static_cast<Running*>(user);
  size_t length = size * count;
  // Without a callback the body is dropped, yet reported as taken so that the transfer goes on.
  if (!run->request->on_body) return length;
  // Stays -1 when the server gave no length, as with a chunked body. The callback then gets no
  // total, which differs from an announced length of 0.
  curl_off_t total = -1;
  curl_easy_getinfo(run->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  std::optional<uint64_t> announced;
  if (total >= 0) announced = static_cast<uint64_t>(total);
  if (!run->request->on_body(std::string_view(data, length), run->head, announced)) {
    // Returning less than the length makes curl stop with a write error. The flag lets perform()
    // tell this wanted stop from a real failure.
    run->aborted = true;
    return 0;
  }
  return length;
}

// curl's own sockets are inherited by every program this one starts; these are close-on-exec.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  // On failure curl is told that there is no socket, so the connection fails and the request ends
  // as a transport failure.
  auto fd = platform::new_socket(address->family, address->socktype, address->protocol);
  return fd ? *fd : CURL_SOCKET_BAD;
}

}  // namespace

struct Transfer::Handle {
  CURL* easy = nullptr;
  bool performed = false;
  ~Handle() {
    if (easy) curl_easy_cleanup(easy);
  }
};

Transfer::Transfer(TlsUse tls) : handle_(std::make_unique<Handle>()) {
  // Must run before curl_easy_init, which would otherwise do curl's global setup itself, ahead of
  // the OpenSSL options chosen here.
  set_up_once(tls);
  handle_->easy = curl_easy_init();
}

// Defined here because the unique_ptr can delete a Handle only where that type is complete.
Transfer::~Transfer() = default;

bool Transfer::ready() const { return handle_->easy != nullptr; }

TransferResult Transfer::perform(const TransferRequest& request) {
  TransferResult result;
  CURL* easy = handle_->easy;
  if (easy == nullptr) {
    result.failure = TransferResult::Failure::kBuilder;
    result.error = "the HTTP library cannot start";
    return result;
  }
  // Without the reset, options that this request does not set, such as a custom method or a
  // timeout, would carry over from the last one.
  curl_easy_reset(easy);  // keeps the open connection
  curl_slist* headers = nullptr;
  bool headers_built = true;
  for (const std::string& line : request.headers) {
    // On failure the append returns null and leaves the old list alone, so the result is held
    // apart until checked; otherwise the list could no longer be freed.
    curl_slist* more = curl_slist_append(headers, line.c_str());
    if (more == nullptr) {
      headers_built = false;
      break;
    }
    headers = more;
  }
  if (!headers_built) {
    curl_slist_free_all(headers);
    result.failure = TransferResult::Failure::kBuilder;
    result.error = "out of memory";
    return result;
  }
  Running run;
  run.request = &request;
  run.easy = easy;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for timeouts, which does not work in a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  // With no redirect protocols, redirects are not followed and a 3xx answer is returned like any
  // other.
  if (!request.redirect_protocols.empty()) {
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, request.max_redirects);
    // Authorization stays with the server's own host: curl leaves custom Authorization headers
    // out of requests that a redirect sends to another host, port or scheme.
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  if (request.path_as_is) curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  // The star matches each host, so proxies named in the environment are ignored too.
  if (request.no_proxy) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  if (request.timeout_ms > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  if (request.connect_timeout_ms > 0) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  }
  // Less than 1 byte per second for this many seconds counts as stalled. A slow transfer that
  // keeps moving is not cut off by this.
  if (request.low_speed_abort_s > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, request.low_speed_abort_s);
  }
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file.c_str());
  if (!request.user_agent.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &run);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &run);
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (request.body != nullptr) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // curl keeps the pointer and copies nothing, so the body must stay unchanged until the
    // transfer ends. The explicit size lets it contain NUL bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  if (request.method != "GET" && request.method != "POST") {
    // Replaces only the method word; whether a body is sent was settled above.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode rc = curl_easy_perform(easy);
  if (!handle_->performed) {
    // The handle's first transfer makes a socket pair that curl keeps for the handle's life,
    // without close-on-exec; its connections come from open_socket.
    handle_->performed = true;
    platform::mark_descriptors_close_on_exec();
  }
  // curl uses the list in place, so it can be freed only after the transfer. The handle outlives
  // both the list and the error buffer on this stack, so its pointers to them are cleared.
  curl_slist_free_all(headers);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  result.effective_url = effective ? effective : request.url;
  char* content_type = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type) result.content_type = content_type;
  // Copied before the error check, so a transfer that broke off in the body still tells the status
  // it received.
  result.head = run.head;
  if (rc == CURLE_OK) return result;
  result.error = error_text[0] ? error_text : curl_easy_strerror(rc);
  using Failure = TransferResult::Failure;
  // Checked first, since curl reports a stop by the callback as a plain write error, which would
  // end up as kTransport. An unsupported protocol is a redirect failure only if the URL changed on
  // the way; otherwise the request's own URL was at fault.
  if (run.aborted) {
    result.failure = Failure::kAborted;
  } else if (rc == CURLE_TOO_MANY_REDIRECTS ||
             (rc == CURLE_UNSUPPORTED_PROTOCOL && result.effective_url != request.url)) {
    result.failure = Failure::kRedirect;
  } else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    result.failure = Failure::kBuilder;
  } else {
    result.failure = Failure::kTransport;
  }
  return result;
}

}  // namespace zv::client
