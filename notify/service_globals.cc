#include "notify/service_globals.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace zv::notify {
namespace {

std::mutex set_mutex;
std::unique_ptr<ZvClient> client_cell;
std::unique_ptr<std::string> hostname_cell;
std::atomic<const ZvClient*> client_ptr{nullptr};
std::atomic<const std::string*> hostname_ptr{nullptr};

}  // namespace

bool set_zv_client(ZvClient client) {
  std::lock_guard lock(set_mutex);
  if (client_cell) return false;
  client_cell = std::make_unique<ZvClient>(std::move(client));
  client_ptr.store(client_cell.get(), std::memory_order_release);
  return true;
}

const ZvClient* zv_client() { return client_ptr.load(std::memory_order_acquire); }

bool set_hostname(std::string hostname) {
  std::lock_guard lock(set_mutex);
  if (hostname_cell) return false;
  hostname_cell = std::make_unique<std::string>(std::move(hostname));
  hostname_ptr.store(hostname_cell.get(), std::memory_order_release);
  return true;
}

const std::string* hostname() { return hostname_ptr.load(std::memory_order_acquire); }

}  // namespace zv::notify
