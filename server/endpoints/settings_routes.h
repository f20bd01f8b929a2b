// The settings routes under "/api/0/settings": each setting is one row of the store's key-value
// table under "settings." and its name, holding the value as compact JSON with sorted keys. A
// value for "privacy_filters" that the store cannot use as its rules is refused with 400 and the
// reason, so the store never holds rules it would ignore.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/router.h"
#include "server/endpoints/error_answers.h"
#include "server/endpoints/state.h"

namespace zv::server::endpoints {

// "settings." and the key, or 400 "Too long key" for a key over 127 bytes.
std::expected<std::string, HttpErrorJson> settings_key(std::string_view key);

std::vector<http::Route> settings_routes(std::shared_ptr<const ServerState> state);

}  // namespace zv::server::endpoints
