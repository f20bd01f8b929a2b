/*
 * A small blocking HTTP/1.1 client for tests. The public methods all go through send, which writes
 * the request text by hand, and exchange, which sends it over connection_ and parses the answer
 * with Beast. connection_ is kept between calls while both sides allow it and dropped after a
 * failure, which the caller sees as a result without an answer. No lock guards it, so a client
 * belongs to one thread at a time.
 */
#include "http/testing/http_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/socket_options.h"

namespace zv::http::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

void set_timeout(tcp::socket& socket, platform::SocketOption option,
                 std::chrono::milliseconds timeout) {
  (void)platform::set_socket_option(socket.native_handle(), option,
                                    static_cast<int>(timeout.count()));
}

bool has_header(const http::Headers& headers, const std::string& name) {
  return headers.find(name) != headers.end();
}

std::string form_boundary() {
  // The process id keeps test programs that run side by side apart, and the atomic counter does so
  // for calls within one, on whatever thread.
  static std::atomic<unsigned> counter{0};
  return "zv-form-boundary-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

const ClientResponse& HttpResult::no_answer() {
  static const ClientResponse none;
  return none;
}

std::string ClientResponse::get_header_value(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

bool ClientResponse::has_header(const std::string& name) const {
  return headers.find(name) != headers.end();
}

struct HttpClient::Connection {
  // The socket is built on io, so io must be declared first; members are destroyed in reverse
  // order, so the socket also goes before it.
  asio::io_context io;
  tcp::socket socket{io};
  // Reads may run past the end of an answer. The extra bytes stay here for the next one, so the
  // buffer has to live as long as the connection.
  beast::flat_buffer buffer;
};

HttpClient::HttpClient(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port) {}

HttpClient::~HttpClient() = default;

HttpResult HttpClient::Get(const std::string& path, const http::Headers& headers) {
  return send("GET", path, headers, "", "");
}

HttpResult HttpClient::Get(const std::string& path, const BodyReceiver& receiver) {
  // The receiver is passed by address and used just during the call. The body of the result stays
  // empty, as the pieces are handed over instead.
  return send("GET", path, {}, "", "", &receiver);
}

HttpResult HttpClient::Post(const std::string& path, const std::string& body,
                            const std::string& content_type) {
  return send("POST", path, {}, body, content_type);
}

HttpResult HttpClient::Post(const std::string& path, const http::Headers& headers,
                            const std::string& body, const std::string& content_type) {
  return send("POST", path, headers, body, content_type);
}

HttpResult HttpClient::Post(const std::string& path, const FormItems& items) {
  const std::string boundary = form_boundary();
  std::string body;
  for (const FormItem& item : items) {
    // Names and filenames are placed between quotes unescaped, so they must hold no quote or line
    // break.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + item.name + "\"";
    if (!item.filename.empty()) body += "; filename=\"" + item.filename + "\"";
    body += "\r\n";
    if (!item.content_type.empty()) body += "Content-Type: " + item.content_type + "\r\n";
    // The CRLF after the content belongs to the next delimiter, not to the content, so a receiver
    // gets the content back unchanged.
    body += "\r\n" + item.content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return send("POST", path, {}, body, "multipart/form-data; boundary=" + boundary);
}

HttpResult HttpClient::Put(const std::string& path, const std::string& body,
                           const std::string& content_type) {
  return send("PUT", path, {}, body, content_type);
}

HttpResult HttpClient::Delete(const std::string& path, const http::Headers& headers) {
  return send("DELETE", path, headers, "", "");
}

HttpResult HttpClient::Options(const std::string& path, const http::Headers& headers) {
  return send("OPTIONS", path, headers, "", "");
}

HttpResult HttpClient::send(const std::string& method, const std::string& path,
                            const http::Headers& headers, const std::string& body,
                            const std::string& content_type, const BodyReceiver* receiver) {
  std::string request = method + " " + path + " HTTP/1.1\r\n";
  // A default field is left out when the caller gives one of that name, so a test can send its own
  // value without the field appearing twice.
  if (!has_header(headers, "Host")) {
    // An IPv6 address has colons of its own and needs brackets to set off the port: "::1" with
    // port 8080 becomes "[::1]:8080".
    std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    request += "Host: " + host + ":" + std::to_string(port_) + "\r\n";
  }
  if (!bearer_.empty() && !has_header(headers, "Authorization")) {
    request += "Authorization: Bearer " + bearer_ + "\r\n";
  }
  if (!keep_alive_ && !has_header(headers, "Connection")) request += "Connection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  if (!content_type.empty() && !has_header(headers, "Content-Type")) {
    request += "Content-Type: " + content_type + "\r\n";
  }
  // POST and PUT state a length of 0 for an empty body, while a GET without a body sends no
  // length.
  if (!body.empty() || method == "POST" || method == "PUT") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n";
  request += body;
  const bool head = method == "HEAD";
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A kept connection that the server has closed meanwhile is opened again, once.
    const bool reused = connection_ != nullptr;
    bool sent_nothing = false;
    auto answer = exchange(request, head, receiver, sent_nothing);
    if (answer) return HttpResult(std::move(*answer));
    connection_.reset();
    // A new connection that fails is not tried again. Nor is an answer that broke off partway: the
    // server may have acted on the request already, and a receiver would get its first pieces
    // twice.
    if (!reused || !sent_nothing) break;
  }
  return HttpResult();
}

// Failures return no value, and send then drops the connection. sent_nothing is set when the write
// fails or the stream ends before a response header has begun, the two signs of a kept connection
// that has gone stale.
std::optional<ClientResponse> HttpClient::exchange(const std::string& request, bool head,
                                                   const BodyReceiver* receiver,
                                                   bool& sent_nothing) {
  beast::error_code ec;
  if (!connection_) {
    // The connection is stored only once it is connected, so a failed attempt leaves connection_
    // null and the next call starts afresh.
    auto made = std::make_unique<Connection>();
    // This reads numeric addresses and looks up no names, so a host of "localhost" fails here.
    auto address = asio::ip::make_address(host_, ec);
    if (ec) return std::nullopt;
    made->socket.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (ec) return std::nullopt;
    set_timeout(made->socket, platform::SocketOption::kSendTimeoutMs, connect_timeout_);
    made->socket.connect(tcp::endpoint(address, port_), ec);
    if (ec) return std::nullopt;
    made->socket.set_option(tcp::no_delay(true), ec);
    set_timeout(made->socket, platform::SocketOption::kSendTimeoutMs, read_timeout_);
    set_timeout(made->socket, platform::SocketOption::kReceiveTimeoutMs, read_timeout_);
    connection_ = std::move(made);
  }
  Connection& c = *connection_;
  asio::write(c.socket, asio::buffer(request), ec);
  if (ec) {
    sent_nothing = true;
    return std::nullopt;
  }
  ClientResponse out;
  while (true) {
    // A Beast parser reads one message, so an interim answer and the real one each get their own.
    beast::http::response_parser<beast::http::string_body> parser;
    // Beast's default limit would make a large download fail.
    parser.body_limit(boost::none);
    parser.header_limit(1024 * 1024);
    // An answer to HEAD may state a Content-Length although no body follows; without this the
    // parser would wait for those bytes.
    parser.skip(head);
    beast::http::read_header(c.socket, c.buffer, parser, ec);
    if (ec) {
      // Bytes left in the buffer would mean that a header had begun. Other errors, such as a
      // reset, leave this false and are not retried.
      sent_nothing = ec == beast::http::error::end_of_stream && c.buffer.size() == 0;
      return std::nullopt;
    }
    // Interim answers (100 Continue) come before the real one.
    if (parser.get().result_int() / 100 == 1) {
      if (!parser.is_done()) beast::http::read(c.socket, c.buffer, parser, ec);
      if (ec) return std::nullopt;
      continue;
    }
    while (!parser.is_done()) {
      beast::http::read_some(c.socket, c.buffer, parser, ec);
      if (ec) return std::nullopt;
      if (receiver) {
        std::string& piece = parser.get().body();
        if (!piece.empty() && !(*receiver)(piece.data(), piece.size())) {
          // The rest of the answer is still unread and would be taken for the start of the next
          // one, so the connection cannot be kept.
          connection_.reset();
          return std::nullopt;
        }
        // Clearing the piece keeps a long download from piling up in memory and from being handed
        // over twice.
        piece.clear();
      }
    }
    auto response = parser.release();
    out.status = response.result_int();
    for (const auto& field : response) {
      out.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    }
    out.body = std::move(response.body());
    // The connection stays open only if this client and the answer both allow it. The reset
    // destroys what c refers to, so c must not be used after it.
    if (!keep_alive_ || !response.keep_alive()) connection_.reset();
    return out;
  }
}

}  // namespace zv::http::testing
