/*
 * Probes a server's TCP port in rounds until a connection is accepted or the limit is reached. One
 * deadline, fixed before resolving starts, is shared by name resolution, the probes and the
 * pauses, so time spent in one step is taken from the others. The resolver thread and the waiting
 * call meet only in a shared Resolution, which lives as long as either still holds it.
 */
#include "client/wait_for_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/tcp_probe.h"
#include "platform/thread.h"

namespace zv::client {
namespace {

using Clock = std::chrono::steady_clock;
using Addresses = std::vector<platform::SocketAddress>;

// The resolver's answer, handed over from its thread; the thread may outlive an abandoned wait.
struct Resolution {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<Addresses, platform::PlatformError>> result;
};

// Resolves on a thread of its own; nothing when the deadline passes first.
std::optional<std::expected<Addresses, platform::PlatformError>> resolve_until(
    const std::string& host, uint16_t port, Clock::time_point deadline) {
  if (auto address = platform::ip_socket_address(host, port)) return Addresses{*address};
  auto shared = std::make_shared<Resolution>();
  auto started = platform::start_detached_thread("zv_client", [shared, host, port] {
    // Resolved before the lock is taken: wait_until must get the mutex back to return, so holding
    // it here would stretch the wait past the deadline.
    auto result = platform::resolve_tcp(host, port);
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->done.notify_all();
  });
  if (!started) return std::unexpected(started.error());
  std::unique_lock lock(shared->mutex);
  shared->done.wait_until(lock, deadline, [&] { return shared->result.has_value(); });
  return shared->result;
}

std::chrono::milliseconds remaining(Clock::time_point deadline) {
  // Whole milliseconds, rounded down, so 0.6 ms left counts as 0 and ends the wait.
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds(0));
}

}  // namespace

std::expected<void, ClientError> wait_for_server(std::string_view url_host, uint16_t port,
                                                 const WaitLimits& limits) {
  std::string_view trimmed = url_host;
  while (trimmed.starts_with('[')) trimmed.remove_prefix(1);
  while (trimmed.ends_with(']')) trimmed.remove_suffix(1);
  std::string host(trimmed);
  if (url_host.empty()) return std::unexpected(ClientError::local("Missing server hostname"));

  const Clock::time_point deadline = Clock::now() + limits.overall;
  auto timed_out = [&] {
    return std::unexpected(ClientError::local(
        fmt::format("Local server {}:{} not running after {} seconds of retrying", host, port,
                    std::chrono::duration<double>(limits.overall).count())));
  };

  auto resolved = resolve_until(host, port, deadline);
  // Empty outside means the deadline passed; an error inside comes from the resolver or from
  // starting its thread.
  if (!resolved) return timed_out();
  if (!*resolved) return std::unexpected(ClientError::local(resolved->error().text()));
  const Addresses& addresses = **resolved;
  if (addresses.empty()) {
    return std::unexpected(ClientError::local("Unable to resolve baseurl into socket address"));
  }

  std::chrono::milliseconds delay = limits.first_delay;
  // With the default limits and probes refused at once, the pauses are 100, 200, 400, 800, 1600
  // and 3200 ms, 6300 in all. After the seventh round 3700 ms are left, less than the next delay
  // of 6400, so the rest is slept and the wait ends.
  while (true) {
    for (const platform::SocketAddress& address : addresses) {
      auto left = remaining(deadline);
      if (left.count() == 0) return timed_out();
      if (platform::tcp_connects(address, std::min(delay, left))) return {};
    }
    auto left = remaining(deadline);
    if (left <= delay) {
      std::this_thread::sleep_for(left);
      return timed_out();
    }
    std::this_thread::sleep_for(delay);
    delay *= 2;
  }
}

}  // namespace zv::client
