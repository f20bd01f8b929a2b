// The first writing of a file a program keeps its settings in, made when none is there: the bytes
// go to a temporary file in the same folder, which is synced and then linked under the final
// name, so the name shows either nothing or the whole content, and an existing file is never
// written over.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/files.h"

namespace zv::platform {

// Writes `bytes` as the new file `path` with the permission bits `mode`; the folder must exist.
// True when this call wrote it; false when a regular file (or a link to one) stood there already
// or was made meanwhile by another process, which the caller then reads like any file there.
// Anything else at that path fails at step kRename with std::errc::file_exists.
std::expected<bool, WriteError> write_first_file(const std::filesystem::path& path,
                                                 std::string_view bytes, unsigned mode = 0644);

}  // namespace zv::platform
