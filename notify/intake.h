// The HTTP notification intake: POST "/notify" on 127.0.0.1 with a JSON body {title, message,
// sender or watcher} puts a notification on the service's queue. Only requests that name a
// loopback host and carry no Origin header are taken, so no web page can post notifications.
//
// The HTTP protocol itself is the transport's: the intake is handed one request at a time as an
// IntakeRequest and answers it with a status and a plain-text body. The transport is reached
// through IntakeServer, which the program builds over its HTTP server.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "notify/notify_error.h"
#include "notify/queue.h"
#include "notify/shutdown.h"

namespace zv::notify {

inline constexpr size_t kIntakeBodyLimit = 65536;
inline constexpr size_t kIntakeQueueLimit = 10;

struct IntakeRequest {
  std::string_view method;
  std::string_view target;  // path and query as sent
  std::optional<std::string_view> host;
  bool has_origin = false;
  std::string_view body;
};

struct IntakeAnswer {
  int status = 200;
  std::string body;
};

struct NotificationRequest {
  std::string title;
  std::string message;
  std::optional<std::string> sender;
};

std::expected<NotificationRequest, NotifyError> parse_notification_request(std::string_view body);

// Whether a Host header names a loopback host (platform/loopback.h), with any port.
bool loopback_host(std::string_view host);

// One request against `queue` (null: not initialised).
IntakeAnswer handle_intake(const IntakeRequest& request, NotificationQueue* queue);

// A listening HTTP server that hands every request to one handler.
class IntakeServer {
 public:
  virtual ~IntakeServer() = default;
  // Serves until stop(); runs on a thread of its own.
  virtual void serve() = 0;
  virtual void stop() = 0;
};
using IntakeHandler = std::function<IntakeAnswer(const IntakeRequest&)>;
// Binds "address:port" or fails with the system's reason.
using IntakeServerFactory = std::function<std::expected<std::unique_ptr<IntakeServer>, NotifyError>(
    const std::string& address, uint16_t port, IntakeHandler handler)>;

// Serves the intake on 127.0.0.1:port until the shutdown channel signals.
void http_server_thread(uint16_t port, ShutdownReceiver receiver,
                        const IntakeServerFactory& factory);

}  // namespace zv::notify
