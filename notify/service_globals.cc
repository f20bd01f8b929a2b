/*
 * Keeps the client and the host name in set-once cells; the getters return pointers into those
 * cells, so callers borrow the values and do not own them.
 */
#include "notify/service_globals.h"

#include "platform/set_once.h"

namespace zv::notify {
namespace {

platform::SetOnce<ZvClient> client_cell;
platform::SetOnce<std::string> hostname_cell;

}  // namespace

bool set_zv_client(ZvClient client) { return client_cell.set(std::move(client)); }

const ZvClient* zv_client() { return client_cell.get(); }

bool set_hostname(std::string hostname) { return hostname_cell.set(std::move(hostname)); }

const std::string* hostname() { return hostname_cell.get(); }

}  // namespace zv::notify
