/*
 * Takes notification requests over HTTP and puts them on the queue. http_server_thread starts the
 * transport, whose handler passes each request to handle_intake together with the current queue.
 * That function refuses foreign requests first, then checks method and path, body and queue, and
 * the first check to fail decides the answer. The body is decoded by RequestReader, which receives
 * JSON events field by field and accepts an object or an array.
 */
#include "notify/intake.h"

#include <thread>

#include "models/json.h"
#include "models/record_reader.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/loopback.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/utf8.h"

namespace zv::notify {
namespace {

using models::RecordReader;
using models::SaxEvent;
using models::Step;

// The positions are the index values used by read_field and seen, so reordering the names means
// changing both.
constexpr std::string_view kFields[] = {"title", "message", "sender", "watcher"};

// Collects one request in request_ while the base class drives read_field for the fields and
// finish at the end. Four names fill three members, because "sender" and "watcher" share one.
class RequestReader final : public RecordReader {
 public:
  RequestReader()
      : RecordReader(kFields, "struct NotificationRequest",
                     "struct NotificationRequest with 3 elements") {}
  NotificationRequest take() { return std::move(request_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    switch (index) {
      case 0:
        return models::read_text_field(ev, request_.title);
      case 1:
        return models::read_text_field(ev, request_.message);
      default: {
        // "watcher" is another name of "sender": both together are the field given twice.
        if (index == 3 && seen(2)) return Step::fail("duplicate field `sender`");
        if (index == 2 && seen(3)) return Step::fail("duplicate field `sender`");
        // An explicit null counts as a given field but leaves the sender unset, unlike "", which
        // is kept as an empty sender.
        if (ev.type == SaxEvent::Type::kNull) return Step::more();
        std::string sender;
        Step s = models::read_text_field(ev, sender);
        if (s.kind == Step::Kind::kMore) request_.sender = std::move(sender);
        return s;
      }
    }
  }
  // A length is present for the array form, where elements go by position: 2 gives title and
  // message, 3 adds the sender, and 1 or 4 is an error. Without a length it was an object, and the
  // two required fields are checked by name.
  Step finish(std::optional<size_t> length) override {
    if (length) {
      if (*length < 2) return short_array(*length);
      if (*length > 3) return models::invalid_length(*length, "fewer elements in array");
      return Step::done();
    }
    if (!seen(0)) return models::missing_field("title");
    if (!seen(1)) return models::missing_field("message");
    return Step::done();
  }

 private:
  NotificationRequest request_;
};

}  // namespace

std::expected<NotificationRequest, NotifyError> parse_notification_request(std::string_view body) {
  auto read = models::read_record<RequestReader>(body);
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

// Splits off the port and tests the rest: "localhost:5667" leaves "localhost", and "[::1]:5667"
// leaves "[::1]" with its brackets. In "[::1" the missing bracket makes the search find no colon,
// so the whole text is tested as the name.
bool loopback_host(std::string_view host) {
  std::string_view name = host;
  // The port follows the last colon, or for an IPv6 address the closing bracket.
  size_t colon = name.starts_with('[') ? name.find(':', name.find(']')) : name.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = name.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    name = name.substr(0, colon);
  }
  return platform::is_loopback_host(name);
}

IntakeAnswer handle_intake(const IntakeRequest& request, NotificationQueue* queue) {
  auto log = platform::logger("zv_notify");
  // Checked before the body is looked at: a browser sends Origin on every cross-site POST, and a
  // foreign Host is a page that rebound its name to this address.
  if (request.has_origin || !request.host || !loopback_host(*request.host)) {
    log->warn("Refused HTTP notification request: {}",
              request.has_origin ? "the request carries an Origin header"
                                 : "the Host header does not name a loopback host");
    return {403, "Forbidden"};
  }
  // Without a "?" find gives npos, and substr then keeps the whole target.
  std::string_view path = request.target.substr(0, request.target.find('?'));
  if (request.method != "POST" || path != "/notify") return {404, "Not Found"};
  // Longer bodies are cut, not refused. Trailing spaces beyond the limit do no harm, but JSON that
  // is still open at byte 65536 fails to parse and gets 400.
  std::string_view body = request.body.substr(0, kIntakeBodyLimit);
  if (!platform::is_valid_utf8(body)) {
    log->warn("Failed to read request body: {}", platform::kInvalidUtf8Text);
    return {400, "Failed to read body"};
  }
  auto parsed = parse_notification_request(body);
  if (!parsed) {
    log->warn("Invalid JSON in request body: {}", parsed.error().text());
    return {400, "Invalid JSON"};
  }
  // The sender and the title come from outside: in log lines they are shown with the characters
  // that do not show as themselves escaped, so they cannot break a line.
  std::string sender_text = platform::printable_text(parsed->sender.value_or("unknown"));
  // Tested after parsing, so a malformed body gets 400 even when there is no queue.
  if (queue == nullptr) {
    log->error("Notification queue not initialized");
    return {503, "Service Unavailable"};
  }
  size_t waiting = queue->len();
  // With 9 waiting the request is taken as the tenth; with 10 waiting it gets 429.
  if (waiting >= kIntakeQueueLimit) {
    log->warn("Failed to queue HTTP notification: queue full (len: {}, sender: {})", waiting,
              sender_text);
    return {429, "Too Many Requests (Buffer Full)"};
  }
  // The log copy is made before the title is moved into the queue.
  std::string title = platform::printable_text(parsed->title);
  auto sent = queue->send(
      {std::move(parsed->title), std::move(parsed->message), std::move(parsed->sender)});
  if (!sent) {
    log->error("Failed to queue HTTP notification: channel disconnected (sender: {})",
               sender_text);
    return {503, "Service Unavailable"};
  }
  log->info("Successfully queued HTTP notification request from \"{}\": {}", sender_text, title);
  return {200, "OK"};
}

void http_server_thread(uint16_t port, ShutdownReceiver receiver,
                        const IntakeServerFactory& factory) {
  auto log = platform::logger("zv_notify");
  std::string address = "127.0.0.1";
  log->info("Starting HTTP server thread on {}:{}", address, port);
  // The queue is looked up on each request, not once at start, so requests get 503 for as long as
  // there is none.
  auto server = factory(address, port, [](const IntakeRequest& request) {
    return handle_intake(request, notification_sender());
  });
  if (!server) {
    log->error("Failed to start HTTP server: {}", server.error().text());
    return;
  }
  // The transport accepts and reads on its own threads; this thread only waits for the stop.
  auto serving = platform::start_thread("zv_notify", [&server] { (*server)->serve(); });
  if (!serving) {
    log->error("Failed to start HTTP server: {}", serving.error().text());
    return;
  }
  // Blocks here for the whole life of the server.
  receiver.recv();
  log->info("Shutdown signal received, stopping HTTP server thread");
  log->info("HTTP server thread stopped");
  (*server)->stop();
  // The serving thread holds a reference to the local server, so it must have ended before this
  // function returns. stop() comes first because serve() runs until then.
  serving->join();
}

}  // namespace zv::notify
