// The loggers of the store's SQL layer.
#pragma once

#include <spdlog/logger.h>

namespace zv::datastore {

// Target zv_datastore::datastore.
spdlog::logger& datastore_log();

}  // namespace zv::datastore
