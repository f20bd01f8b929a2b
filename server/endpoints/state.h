// ServerState: what every route receives. Built by the start-up, moved into build_server and
// owned by the server from then on; never changed, so routes share it from any thread without a
// lock (the Datastore handle is itself safe for concurrent use).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "datastore/datastore.h"

namespace zv::server::endpoints {

struct ServerState {
  datastore::Datastore datastore;
  std::string device_id;
  // The web-UI override folder (ZV_WEBUI_DIR): dashboard files are read from it first.
  std::optional<std::filesystem::path> asset_path;
};

}  // namespace zv::server::endpoints
