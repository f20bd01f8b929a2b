#include "http/http_server.h"

#include <algorithm>
#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include "http/http_date.h"
#include "http/multipart.h"
#include "http/work_pool.h"
#include "platform/ascii_case.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/loopback.h"
#include "platform/port.h"
#include "platform/socket_options.h"
#include "platform/thread.h"

namespace zv::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

spdlog::logger& log() {
  static const std::shared_ptr<spdlog::logger> logger = platform::logger("zv_server::http");
  return *logger;
}

// A connection keeps buffers up to this size from one request to the next.
constexpr size_t kKeptBuffer = 16 * 1024;
// The largest piece of a streamed body read and written at once.
constexpr size_t kStreamChunk = 64 * 1024;
// After a refusal the rest of what the client sends is read and dropped for a while, so that
// closing does not reset the connection before the client has read the answer.
constexpr size_t kLingerBytes = 4 * 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

std::string_view reason_phrase(int status) {
  return status == 431 ? "Request Header Fields Too Large" : status_reason(status);
}

bool carries_body(int status) { return status / 100 != 1 && status != 204 && status != 304; }

// A header line that could break the answer's framing is left out.
bool safe_header(const std::string& name, const std::string& value) {
  auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !name.empty() && std::none_of(name.begin(), name.end(), bad) &&
         std::none_of(value.begin(), value.end(), bad) && name.find(':') == std::string::npos;
}

using platform::ascii_iequals;

struct Refusal {
  int status = 400;
  std::string message;

  const std::string& text() const { return message; }
};

// What a request's Transfer-Encoding makes of its framing (RFC 9112, sections 6.1 and 6.3): none
// when the parser's framing holds (no such field, or exactly "chunked"), else the refusal. A body
// whose end cannot be known is never read on, so that no request hidden in it runs.
std::optional<Refusal> transfer_coding_fault(const bhttp::fields& fields, unsigned version) {
  bool present = false;
  std::vector<std::string_view> codings;
  for (const auto& field : fields) {
    if (field.name() != bhttp::field::transfer_encoding) continue;
    present = true;
    std::string_view list(field.value().data(), field.value().size());
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
        coding.remove_prefix(1);
      }
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) {
        coding.remove_suffix(1);
      }
      if (!coding.empty()) codings.push_back(coding);
    }
  }
  if (!present) return std::nullopt;
  if (version < 11) {
    return Refusal{400,
                   "An HTTP/1.0 request cannot carry Transfer-Encoding: the end of its body cannot "
                   "be known"};
  }
  if (codings.empty()) {
    return Refusal{400,
                   "The request's Transfer-Encoding names no coding: the end of its body cannot "
                   "be known"};
  }
  if (!ascii_iequals(codings.back(), "chunked")) {
    return Refusal{400, "The request's last transfer coding is '" + std::string(codings.back()) +
                            "', not chunked: the end of its body cannot be known"};
  }
  if (codings.size() == 1) return std::nullopt;
  // Codings before chunked, of which the server decodes none.
  if (std::any_of(codings.begin(), codings.end() - 1,
                  [](std::string_view coding) { return ascii_iequals(coding, "chunked"); })) {
    return Refusal{400, "The request's Transfer-Encoding applies chunked more than once"};
  }
  return Refusal{501, "The request's transfer coding '" + std::string(codings.front()) +
                          "' is not supported: a request body may only be chunked"};
}

// An absolute-form target ("http://127.0.0.1:5600/api/0/info") that names this server: its
// origin form and its authority, which stands for the Host field (RFC 9112, section 3.2.2). The
// server is named by the scheme http, a loopback host or the listen address, and its own port
// (80 when none is written). Any other target is left as it came.
struct OwnTarget {
  std::string origin_form;
  std::string authority;
};

std::optional<OwnTarget> own_absolute_target(std::string_view target,
                                             std::string_view listen_address, std::uint16_t port) {
  constexpr std::string_view kScheme = "http://";
  if (!platform::ascii_istarts_with(target, kScheme)) return std::nullopt;
  std::string_view rest = target.substr(kScheme.size());
  const size_t end = std::min(rest.find_first_of("/?"), rest.size());
  std::string_view authority = rest.substr(0, end);
  std::string_view path = rest.substr(end);
  std::string_view host = authority;
  std::string_view port_text;
  size_t host_end = authority.starts_with('[') ? authority.find(']') : 0;
  if (host_end == std::string_view::npos) return std::nullopt;
  size_t colon = authority.find(':', host_end);
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty() || (host.starts_with('[') && !host.ends_with(']'))) return std::nullopt;
  unsigned named_port = 80;
  if (!port_text.empty()) {
    auto [at, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), named_port);
    if (ec != std::errc() || at != port_text.data() + port_text.size()) return std::nullopt;
  }
  if (named_port != port) return std::nullopt;
  std::string_view bare = host;
  if (bare.starts_with('[')) bare = bare.substr(1, bare.size() - 2);
  if (!platform::is_loopback_host(host) && !ascii_iequals(bare, listen_address))
    return std::nullopt;
  std::string origin_form = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  return OwnTarget{std::move(origin_form), std::string(authority)};
}

// Three I/O threads for every four cores, 2 to 12: under load from many connections the
// throughput grows with the threads, and an idle thread costs nothing but its stack.
size_t default_io_threads() {
  size_t cores = std::max<unsigned>(std::thread::hardware_concurrency(), 1);
  return std::clamp<size_t>(cores * 3 / 4, 2, 12);
}

}  // namespace

struct HttpServer::Engine {
  explicit Engine(HttpServer& owner)
      : server(owner),
        contexts_count(owner.settings_.io_threads ? owner.settings_.io_threads
                                                  : default_io_threads()) {
    for (size_t i = 0; i < contexts_count; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
    }
  }

  class Session;

  HttpServer& server;
  size_t contexts_count;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::optional<tcp::acceptor> acceptor;
  tcp protocol = tcp::v4();  // the acceptor's, which its connections share
  std::optional<asio::steady_timer> accept_retry;
  size_t next_context = 0;
  std::atomic<bool> stopping{false};
  // The client-gone flags of slow requests not yet answered, set all at once on stop.
  std::mutex pending_mutex;
  std::set<std::shared_ptr<std::atomic<bool>>> pending;
  WorkPool pool;  // after the contexts: its tasks hold sessions, so it ends first

  void accept();
  std::shared_ptr<std::atomic<bool>> add_pending() {
    auto flag = std::make_shared<std::atomic<bool>>(stopping.load());
    std::lock_guard lock(pending_mutex);
    pending.insert(flag);
    return flag;
  }
  void remove_pending(const std::shared_ptr<std::atomic<bool>>& flag) {
    std::lock_guard lock(pending_mutex);
    pending.erase(flag);
  }
  void abandon_pending() {
    std::lock_guard lock(pending_mutex);
    for (const auto& flag : pending) flag->store(true);
  }
};

// One connection, owned by the I/O thread it was handed to: every step runs on that thread.
class HttpServer::Engine::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Engine& engine, tcp::socket socket)
      : engine_(engine),
        settings_(engine.server.settings_),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        buffer_(settings_.head_limit + 8 * 1024) {}

  void start() {
    (void)platform::set_socket_option(socket_.native_handle(), platform::SocketOption::kNoDelay, 1);
    beast::error_code ec;
    auto remote = socket_.remote_endpoint(ec);
    if (!ec) remote_addr_ = remote.address().to_string();
    wait_request();
  }

 private:
  enum class Phase { kHead, kBody, kAnswering, kWriting, kClosing };

  // Reads the next request's head. Until its first byte comes the connection is idle: it closes
  // quietly when the idle time passes; once bytes have come, the whole head must be there
  // within head_seconds of the start.
  void wait_request() {
    if (engine_.stopping || served_ >= settings_.keep_alive_max) return close();
    phase_ = Phase::kHead;
    timed_out_ = false;
    auto now = Clock::now();
    head_deadline_ = now + std::chrono::seconds(settings_.head_seconds);
    idle_deadline_ =
        served_ == 0 ? head_deadline_ : now + std::chrono::seconds(settings_.keep_alive_seconds);
    set_deadline(std::min(idle_deadline_, head_deadline_));
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(settings_.head_limit));
    parser_->body_limit(boost::none);  // the route's limit is set once the head is read
    bhttp::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    clear_deadline();
    if (timed_out_) return refuse(408, "The request head did not arrive in time");
    if (ec == bhttp::error::header_limit) {
      if (request_line_too_long()) return refuse(414, "The request target is longer than allowed");
      return refuse(431, "Request header fields too large");
    }
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
        ec == asio::error::eof) {
      return close();
    }
    if (ec) return refuse(400, "The request could not be read");
    const auto& head = parser_->get();
    http10_ = head.version() < 11;
    if (auto fault = transfer_coding_fault(head, head.version())) {
      return refuse(fault->status, fault->text());
    }
    request_ = Request();
    request_.method = std::string(head.method_string());
    for (const auto& field : head) {
      request_.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    }
    std::string_view target(head.target().data(), head.target().size());
    if (auto own = own_absolute_target(target, settings_.address, engine_.server.port_)) {
      request_.set_uri(own->origin_form);
      request_.headers.erase("Host");
      request_.headers.emplace("Host", std::move(own->authority));
    } else {
      request_.set_uri(target);
    }
    request_.remote_addr = remote_addr_;
    keep_alive_ = head.keep_alive();
    head_only_ = head.method() == bhttp::verb::head;
    RouteNeeds needs = engine_.server.router_.needs(request_);
    slow_ = needs.slow;
    size_t limit = settings_.payload_limit;
    if (auto it = settings_.body_limits.find(needs.body); it != settings_.body_limits.end()) {
      limit = it->second;
    }
    if (parser_->content_length() && *parser_->content_length() > limit) {
      return refuse(413, "The request body is larger than allowed");
    }
    parser_->body_limit(limit);
    if (parser_->is_done()) return on_body();
    // An HTTP/1.0 client knows no interim answer: it is sent none.
    auto expect = head.find(bhttp::field::expect);
    if (!http10_ && expect != head.end() && ascii_iequals(expect->value(), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      phase_ = Phase::kWriting;
      set_deadline(Clock::now() + std::chrono::seconds(settings_.write_seconds));
      asio::async_write(socket_, asio::buffer(kContinue),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          self->clear_deadline();
                          if (ec) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  // Whether a head over its limit is so already in its request line: the parser has not read
  // that line, and no line end comes within the limit.
  bool request_line_too_long() const {
    if (!parser_->get().target().empty()) return false;
    std::string_view held(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    return held.substr(0, settings_.head_limit).find('\n') == std::string_view::npos;
  }

  void read_body() {
    phase_ = Phase::kBody;
    body_started_ = Clock::now();
    body_read_ = 0;
    set_deadline(body_deadline());
    read_body_some();
  }

  void read_body_some() {
    bhttp::async_read_some(socket_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, size_t n) {
                             self->body_read_ += n;
                             self->on_body_some(ec);
                           });
  }

  void on_body_some(beast::error_code ec) {
    if (timed_out_) return refuse(408, "The request body arrived too slowly");
    if (ec == bhttp::error::body_limit) {
      return refuse(413, "The request body is larger than allowed");
    }
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
        ec == asio::error::eof) {
      return close();
    }
    if (ec) return refuse(400, "The request body could not be read");
    if (!parser_->is_done()) return read_body_some();
    clear_deadline();
    on_body();
  }

  // The deadline of a body: the grace time plus the time its bytes so far may take at the
  // minimum rate; checked again whenever it passes, as more bytes may have come.
  Clock::time_point body_deadline() const {
    return body_started_ + std::chrono::seconds(settings_.body_grace_seconds) +
           std::chrono::milliseconds(body_read_ * 1000 /
                                     std::max<size_t>(settings_.min_body_rate, 1));
  }

  void on_body() {
    auto message = parser_->release();
    parser_.reset();
    request_.body = std::move(message.body());
    if (request_.media_type() == "multipart/form-data") {
      auto content_type = request_.header("Content-Type");
      auto boundary = multipart_boundary(content_type ? *content_type : "");
      auto parts = boundary ? parse_multipart(request_.body, *boundary) : std::nullopt;
      if (!parts) {
        return write_answer(default_error(400, "The multipart form could not be read"));
      }
      request_.parts = std::move(*parts);
      request_.body.clear();
    }
    if (settings_.debug_log) {
      log_method_ = request_.method;
      log_target_ = request_.uri;
    }
    phase_ = Phase::kAnswering;
    HttpServer& server = engine_.server;
    std::string method = request_.method;
    std::string uri = request_.uri;
    try {
      for (const auto& hook : server.hooks_) hook->on_request(request_);
    } catch (...) {
      return write_answer(default_error(500));
    }
    // A hook that rerouted the request may have sent it to another route.
    if (request_.method != method || request_.uri != uri) {
      slow_ = server.router_.needs(request_).slow;
    }
    if (!slow_) return write_answer(finish(server, request_));
    run_slow();
  }

  // Routing and the response hooks of a request whose request hooks have run.
  static Response finish(const HttpServer& server, Request& request) {
    try {
      Response response = server.router_.dispatch(request);
      for (const auto& hook : server.hooks_) hook->on_response(request, response);
      return response;
    } catch (...) {
      return default_error(500);
    }
  }

  // A slow route runs on the pool; meanwhile the connection watches for its client closing.
  void run_slow() {
    gone_ = engine_.add_pending();
    request_.client_gone = gone_;
    watch_peer();
    auto task = [self = shared_from_this(), request = std::move(request_)]() mutable {
      Engine& engine = self->engine_;
      std::optional<Response> response;
      if (!request.gone()) response = finish(engine.server, request);
      request = Request();  // releases the body before the answer is written
      asio::post(self->socket_.get_executor(), [self, response = std::move(response)]() mutable {
        self->engine_.remove_pending(self->gone_);
        if (!response) return self->close();
        self->write_answer(std::move(*response));
      });
    };
    if (!engine_.pool.submit(std::move(task))) close();
  }

  // Marks the request gone when its client closes or resets the connection. Bytes of a
  // pipelined request show a client that is still there.
  void watch_peer() {
    watching_ = true;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->watching_ = false;
      if (ec || self->phase_ != Phase::kAnswering || !self->gone_) return;
      switch (platform::peek_peer(self->socket_.native_handle())) {
        case platform::PeerState::kGone:
          self->gone_->store(true);
          break;
        case platform::PeerState::kQuiet:
          self->watch_peer();
          break;
        case platform::PeerState::kSent:
          break;
      }
    });
  }

  void write_answer(Response response) {
    if (watching_) {
      beast::error_code ignored;
      socket_.cancel(ignored);  // ends the watch; nothing else is pending
    }
    if (settings_.debug_log && !log_method_.empty()) {
      log().debug("{} {} => {}", log_method_, log_target_, response.status);
    }
    log_method_.clear();
    phase_ = Phase::kWriting;
    ++served_;
    const bool body_allowed = carries_body(response.status);
    // A streamed body goes in chunks; an HTTP/1.0 client, which knows none, learns its end from
    // the connection closing.
    const bool streamed = body_allowed && response.stream && !response.source;
    bool keep = keep_alive_ && !close_after_ && !engine_.stopping &&
                served_ < settings_.keep_alive_max && !(streamed && http10_);
    keep_alive_ = keep;
    size_t length = response.source ? response.source->size() : response.body.size();
    out_.clear();
    out_ += "HTTP/1.1 ";
    out_ += std::to_string(response.status);
    out_ += ' ';
    out_ += reason_phrase(response.status);
    out_ += "\r\n";
    // Answers that say what became of the request carry the time they were made.
    if (response.status >= 200 && response.status < 500 && !response.has_header("Date")) {
      out_ += "Date: ";
      out_ += http_date_now();
      out_ += "\r\n";
    }
    for (const auto& [name, value] : response.headers) {
      if (!safe_header(name, value) || ascii_iequals(name, "Content-Length") ||
          ascii_iequals(name, "Transfer-Encoding") || ascii_iequals(name, "Connection")) {
        continue;
      }
      out_ += name;
      out_ += ": ";
      out_ += value;
      out_ += "\r\n";
    }
    if (response.source && !response.has_header("Content-Type")) {
      out_ += "Content-Type: application/octet-stream\r\n";
    }
    if (streamed) {
      if (!http10_) out_ += "Transfer-Encoding: chunked\r\n";
    } else if (body_allowed) {
      out_ += "Content-Length: ";
      out_ += std::to_string(length);
      out_ += "\r\n";
    }
    if (!keep) {
      out_ += "Connection: close\r\n";
    } else if (http10_) {
      out_ += "Connection: keep-alive\r\n";
    }
    out_ += "\r\n";
    const bool send_body = body_allowed && !head_only_;
    if (send_body && response.source) {
      source_ = std::move(response.source);
      source_offset_ = 0;
    } else if (send_body && streamed) {
      stream_ = std::move(response.stream);
      chunked_ = !http10_;
      streaming_ = true;
      stream_done_ = false;
      if (!next_stream_piece()) return abandon();
    } else if (send_body) {
      body_out_ = std::move(response.body);
    }
    write_out();
  }

  // Makes the next piece of a streamed body into body_out_, framed as a chunk; the last chunk
  // when the stream is complete. False when the stream failed: the answer can only be cut short.
  bool next_stream_piece() {
    body_out_.clear();
    chunk_head_.clear();
    chunk_tail_ = {};
    try {
      while (body_out_.empty() && !stream_done_) {
        if (!stream_->next(body_out_)) {
          body_out_.clear();
          stream_done_ = true;
        }
      }
    } catch (...) {
      stream_.reset();
      return false;
    }
    if (!chunked_) return true;
    if (!body_out_.empty()) {
      char size[24];
      auto end = std::to_chars(size, size + sizeof size, body_out_.size(), 16).ptr;
      chunk_head_.assign(size, end);
      chunk_head_ += "\r\n";
      chunk_tail_ = "\r\n";
    } else {
      chunk_tail_ = "0\r\n\r\n";
    }
    return true;
  }

  void write_out() {
    set_deadline(Clock::now() + std::chrono::seconds(settings_.write_seconds));
    std::array<asio::const_buffer, 4> pieces{asio::buffer(out_), asio::buffer(chunk_head_),
                                             asio::buffer(body_out_), asio::buffer(chunk_tail_)};
    asio::async_write(socket_, pieces, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->abandon();
      self->after_write();
    });
  }

  void after_write() {
    if (streaming_) {
      if (!stream_done_) {
        out_.clear();
        if (!next_stream_piece()) return abandon();
        return write_out();
      }
      // Its end has been written: only now is the stream dropped, so that whatever releasing
      // what it holds costs comes after the client has the whole answer.
      streaming_ = false;
      stream_.reset();
    }
    if (source_ && source_offset_ < source_->size()) {
      if (!chunk_) chunk_ = std::make_unique<char[]>(kStreamChunk);
      size_t want = std::min(kStreamChunk, source_->size() - source_offset_);
      size_t n = source_->read(source_offset_, chunk_.get(), want);
      if (n == 0) return abandon();  // the body cannot be read: the answer stays cut short
      source_offset_ += n;
      set_deadline(Clock::now() + std::chrono::seconds(settings_.write_seconds));
      asio::async_write(socket_, asio::buffer(chunk_.get(), n),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->abandon();
                          self->after_write();
                        });
      return;
    }
    clear_deadline();
    source_.reset();
    chunk_.reset();
    body_out_ = std::string();
    chunk_head_.clear();
    chunk_tail_ = {};
    if (out_.capacity() > kKeptBuffer) out_ = std::string();
    if (!keep_alive_) return linger();
    request_ = Request();
    gone_.reset();
    if (buffer_.size() == 0 && buffer_.capacity() > kKeptBuffer) buffer_.shrink_to_fit();
    wait_request();
  }

  void refuse(int status, std::string_view message) {
    close_after_ = true;
    parser_.reset();
    write_answer(default_error(status, std::string(message)));
  }

  // The client went away during an answer: the work for it ends with the connection.
  void abandon() {
    if (gone_) gone_->store(true);
    close();
  }

  // Ends the sending side, then reads and drops what the client still sends for a short while
  // before closing, so that the answer is not lost to a reset.
  void linger() {
    phase_ = Phase::kClosing;
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    linger_left_ = kLingerBytes;
    set_deadline(Clock::now() + kLingerTime);
    buffer_.clear();
    buffer_.shrink_to_fit();
    linger_read();
  }

  void linger_read() {
    if (!chunk_) chunk_ = std::make_unique<char[]>(kStreamChunk);
    socket_.async_read_some(asio::buffer(chunk_.get(), kStreamChunk),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec || n >= self->linger_left_) return self->close();
                              self->linger_left_ -= n;
                              self->linger_read();
                            });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    phase_ = Phase::kClosing;
    if (gone_) gone_->store(true);
    beast::error_code ec;
    timer_.cancel();
    socket_.close(ec);
    source_.reset();
    stream_.reset();
  }

  // One timer serves every deadline of the connection. It is armed again only when a deadline
  // comes before the time it is set to, so that most requests re-arm nothing; when it fires
  // early for a deadline that moved later, it is set to the new one.
  void set_deadline(Clock::time_point deadline) {
    deadline_ = deadline;
    if (timer_pending_ && armed_at_ <= deadline) return;
    armed_at_ = deadline;
    timer_pending_ = true;
    timer_.expires_at(deadline);
    timer_.async_wait([self = shared_from_this(), generation = ++timer_generation_](
                          beast::error_code ec) { self->on_timer(ec, generation); });
  }

  void clear_deadline() { deadline_ = Clock::time_point::max(); }

  void on_timer(beast::error_code ec, std::uint64_t generation) {
    if (ec || generation != timer_generation_ || closed_) return;
    timer_pending_ = false;
    if (deadline_ == Clock::time_point::max()) return;  // nothing is timed now
    auto now = Clock::now();
    if (now < deadline_) return set_deadline(deadline_);
    switch (phase_) {
      case Phase::kHead:
        // Idle: no byte of a request has come. Else the head is under way and has its own time.
        if (buffer_.size() == 0) return close();
        if (now < head_deadline_) return set_deadline(head_deadline_);
        break;
      case Phase::kBody:
        if (now < body_deadline()) return set_deadline(body_deadline());
        break;
      default:
        return abandon();  // an answer's write that makes no progress, or a lingering close
    }
    timed_out_ = true;
    beast::error_code ignored;
    socket_.cancel(ignored);
  }

  Engine& engine_;
  const ServerSettings& settings_;
  tcp::socket socket_;
  asio::steady_timer timer_;  // every deadline: idle, head, body, writes, lingering close
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Request request_;
  std::string remote_addr_;
  std::string out_;       // the answer's head
  std::string body_out_;  // the answer's body held in memory, or the current piece of a stream
  std::shared_ptr<BodySource> source_;
  std::shared_ptr<BodyStream> stream_;  // until the stream's end has been written
  bool streaming_ = false;              // until the stream's end has been written
  bool stream_done_ = false;            // the stream has no more pieces
  bool chunked_ = false;
  std::string chunk_head_;       // the size line of the current chunk
  std::string_view chunk_tail_;  // the line end after it, or the last chunk
  size_t source_offset_ = 0;
  std::unique_ptr<char[]> chunk_;
  std::shared_ptr<std::atomic<bool>> gone_;
  std::string log_method_, log_target_;
  Phase phase_ = Phase::kHead;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_at_;
  Clock::time_point head_deadline_, idle_deadline_;
  std::uint64_t timer_generation_ = 0;
  bool timer_pending_ = false;
  Clock::time_point body_started_;
  size_t body_read_ = 0;
  size_t served_ = 0;
  size_t linger_left_ = 0;
  bool keep_alive_ = false;
  bool head_only_ = false;
  bool slow_ = false;
  bool http10_ = false;
  bool close_after_ = false;
  bool timed_out_ = false;
  bool watching_ = false;
  bool closed_ = false;
};

// Connections are taken by the platform layer, close-on-exec from the start: a program that this
// process starts meanwhile never holds one.
void HttpServer::Engine::accept() {
  acceptor->async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (stopping || !acceptor->is_open()) return;
    std::error_code failed = ec;
    if (!ec) {
      auto taken = platform::accept_connection(acceptor->native_handle());
      if (taken) {
        asio::io_context& target = *contexts[next_context++ % contexts.size()];
        tcp::socket socket(target);
        socket.assign(protocol, *taken, ec);
        if (!ec) {
          auto session = std::make_shared<Session>(*this, std::move(socket));
          asio::post(target, [session] { session->start(); });
          accept();
          return;
        }
        platform::close_file(*taken);
        failed = ec;
      } else if (taken.error() == std::errc::resource_unavailable_try_again ||
                 taken.error() == std::errc::connection_aborted) {
        accept();  // gone before it was taken
        return;
      } else {
        failed = taken.error();
      }
    }
    // Out of descriptors: try again shortly.
    log().warn("Accept failed: {}", failed.message());
    accept_retry->expires_after(kAcceptRetry);
    accept_retry->async_wait([this](beast::error_code ec) {
      if (!ec) accept();
    });
  });
}

HttpServer::HttpServer(ServerSettings settings, Router router,
                       std::vector<std::unique_ptr<Hook>> hooks)
    : settings_(std::move(settings)), router_(std::move(router)), hooks_(std::move(hooks)) {
  engine_ = std::make_unique<Engine>(*this);
}

HttpServer::~HttpServer() {
  stop();
  engine_.reset();
}

void HttpServer::ignite() {
  std::call_once(ignited_, [this] {
    for (auto& hook : hooks_) hook->on_ignite(router_);
  });
}

std::expected<std::uint16_t, HttpError> HttpServer::bind() {
  ignite();
  if (bound_) return port_;
  auto failed = [this] {
    return std::unexpected("Failed to bind " + settings_.address + ":" +
                           std::to_string(settings_.port));
  };
  beast::error_code ec;
  auto address = asio::ip::make_address(settings_.address, ec);
  if (ec) return failed();
  // Made by the platform layer: close-on-exec, so that no program this process starts (a module,
  // a browser, the web view's helpers) holds the server's port. SO_REUSEADDR only: with
  // SO_REUSEPORT a second server could bind the same port and take a share of the connections.
  tcp::endpoint endpoint(address, settings_.port);
  platform::SocketAddress native;
  std::memcpy(&native.storage, endpoint.data(), endpoint.size());
  native.length = static_cast<socklen_t>(endpoint.size());
  auto listening = platform::listen_on_address(native, asio::socket_base::max_listen_connections);
  if (!listening) return failed();
  const tcp protocol = endpoint.protocol();
  tcp::acceptor acceptor(*engine_->contexts[0]);
  acceptor.assign(protocol, listening->fd, ec);
  if (ec) {
    platform::close_file(listening->fd);
    return failed();
  }
  acceptor.non_blocking(true, ec);  // a connection gone before it is taken never blocks a loop
  if (ec) return failed();
  port_ = listening->port;
  engine_->protocol = protocol;
  engine_->acceptor.emplace(std::move(acceptor));
  bound_ = true;
  return port_;
}

std::expected<void, HttpError> HttpServer::serve() {
  if (!bound_) {
    auto bound = bind();
    if (!bound) return std::unexpected(bound.error());
  }
  {
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return {};
    serving_ = true;
  }
  Engine& engine = *engine_;
  if (!engine.pool.start(settings_.pool_threads)) {
    engine.pool.stop();
    return std::unexpected(std::string("failed to spawn thread"));
  }
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& context : engine.contexts) guards.push_back(asio::make_work_guard(*context));
  engine.accept_retry.emplace(*engine.contexts[0]);
  asio::post(*engine.contexts[0], [&engine] { engine.accept(); });
  std::vector<std::thread> threads;
  std::string failure;
  for (size_t i = 1; i < engine.contexts.size(); ++i) {
    auto thread = platform::start_thread("zv_server::http",
                                         [context = engine.contexts[i].get()] { context->run(); });
    if (!thread) {
      failure = thread.error().text();
      stop();
      break;
    }
    threads.push_back(std::move(*thread));
  }
  if (failure.empty()) engine.contexts[0]->run();
  for (auto& t : threads) t.join();
  beast::error_code ignored;
  engine.acceptor->close(ignored);  // no loop runs any more: new connections are refused
  engine.abandon_pending();
  engine.pool.stop();
  return failure.empty() ? std::expected<void, HttpError>() : std::unexpected(std::move(failure));
}

void HttpServer::stop() {
  bool serving;
  {
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    serving = serving_;
  }
  if (!engine_) return;
  Engine& engine = *engine_;
  engine.stopping = true;
  engine.abandon_pending();
  if (!serving) {
    if (engine.acceptor) {
      beast::error_code ec;
      engine.acceptor->close(ec);
    }
    return;
  }
  // The listening socket closes on its own thread; then every loop ends, and with them the
  // connections they carry.
  asio::post(*engine.contexts[0], [&engine] {
    beast::error_code ec;
    if (engine.acceptor) engine.acceptor->close(ec);
    if (engine.accept_retry) engine.accept_retry->cancel();
  });
  for (auto& context : engine.contexts) context->stop();
}

}  // namespace zv::http
