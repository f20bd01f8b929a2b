// The device id: a random identifier of one data folder, made once and kept in the file
// "device_id" there. The text is a version 4 UUID in lower-case hyphenated form when the system
// writes it; whatever the file holds is the id, taken as UTF-8 text and never normalised.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "server/server_error.h"

namespace zv::server {

// A new version 4 UUID text from the system's cryptographic random source.
std::expected<std::string, ServerError> new_uuid_v4();

// The id kept in `folder`/device_id; a new one is made and written atomically (temporary file,
// sync, rename) when nothing stands at that path. Anything there that cannot be read as UTF-8 text
// (a folder, no permission, bad bytes) is an error and is left in place.
std::expected<std::string, ServerError> device_id_in(const std::filesystem::path& folder);

// The id of the data folder of the process's profile.
std::expected<std::string, ServerError> get_device_id();

}  // namespace zv::server
