// Creating a file that must not replace one already there: the bytes go to a temporary file in
// the same folder, which is synced and then linked under the final name, so the name shows
// either nothing or the whole content, and an existing file is never written over.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zv::platform {

// Fails with std::errc::file_exists when `path` exists, or with the system's error.
std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                    std::string_view bytes);

}  // namespace zv::platform
