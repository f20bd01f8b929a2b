/*
 * Fetches one logger at the first call and holds it in a static shared pointer, so the returned
 * reference stays valid.
 */
#include "datastore/sql_log.h"

#include "platform/log.h"

namespace zv::datastore {

spdlog::logger& datastore_log() {
  static const std::shared_ptr<spdlog::logger> logger = platform::logger("zv_datastore::datastore");
  return *logger;
}

}  // namespace zv::datastore
